// What was detected about a remote machine (its system, architecture, service
// and package managers, features) and how sure the detection is. The fact
// probe of the remote workspace fills it; session metadata and the web API
// carry it inside a target profile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/time_format.h"
#include "target/kinds.h"

namespace quillmar::target {

// One observation behind the facts; a user override adds one with source
// "user-override".
struct FactEvidence {
  std::string Source;
  std::string Value;
};

// A system pack chosen for the target.
struct SystemPackRef {
  std::string Id;
  std::string Version;
};

struct TargetFacts {
  std::string OsFamily;      // "linux", "windows", ...
  std::string Distribution;  // system identifier, normalized by CanonicalSystemId
  std::string Variant;
  std::string Version;
  std::string Architecture;
  std::string InitSystem;
  std::string PackageManager;
  std::vector<std::string> Features;
  FactConfidence Confidence;
  // Where the facts came from; "user" when the profile's system override
  // decided the distribution.
  std::string Source;
  std::vector<FactEvidence> Evidence;
  // When the facts were collected; kZeroTime when not known.
  base::WallTime DetectedAt = base::kZeroTime;
  std::vector<SystemPackRef> SystemPacks;

  // True when max_age is positive, the detection time is set, now is not
  // before it and at most max_age after it.
  bool FreshAt(base::WallTime now, base::Duration max_age) const;
};

// A system identifier in its one spelling: trimmed, lower-cased, "_" as "-";
// "lede" is "openwrt", "mosscrest-asuswrt" and "pellom" are "asuswrt".
std::string CanonicalSystemId(std::string_view id);

}  // namespace quillmar::target
