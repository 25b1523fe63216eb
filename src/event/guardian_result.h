// The guardian's verdict on a risky tool call (kind "guardian_assessment"),
// with the usage of the model call that reached it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "transcript/pricing.h"
#include "transcript/usage.h"

namespace quillmar::event {

// Kind "guardian_assessment".
struct GuardianResult {
  std::string ID;
  std::string Tool;
  std::string Subject;
  std::string Outcome;
  std::string RiskLevel;
  std::string UserAuthorization;
  std::string Rationale;
  int64_t DurationMs = 0;
  std::optional<transcript::Usage> Usage;  // the guardian model's own
  std::optional<transcript::Pricing> Pricing;

  bool operator==(const GuardianResult&) const = default;
};

}  // namespace quillmar::event
