// The JSON forms of target profiles, facts and resolved targets, as the
// session metadata, the web API and the device store keep them. Keys keep
// the spelling the stored records have always had: the profile's older
// members are capitalized ("ID", "Endpoint"), its newer ones and the facts
// are camelCase. The password is never written and never read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "target/facts.h"
#include "target/profile.h"

namespace quillmar::target {

void WriteProfileJson(base::JsonWriter& w, const TargetProfile& profile);
[[nodiscard]] base::Result<TargetProfile> ReadProfileJson(const nlohmann::json& value);

void WriteFactsJson(base::JsonWriter& w, const TargetFacts& facts);
[[nodiscard]] base::Result<TargetFacts> ReadFactsJson(const nlohmann::json& value);

void WriteResolvedTargetJson(base::JsonWriter& w, const ResolvedTarget& resolved);
[[nodiscard]] base::Result<ResolvedTarget> ReadResolvedTargetJson(const nlohmann::json& value);

// Compact JSON text of a profile, and a profile from JSON text.
[[nodiscard]] base::Result<std::string> MarshalProfile(const TargetProfile& profile);
[[nodiscard]] base::Result<TargetProfile> ParseProfile(std::string_view text);

}  // namespace quillmar::target
