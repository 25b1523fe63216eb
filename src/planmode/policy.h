// The plan-mode tool policy. While a session draws up a plan for the user
// to approve, tools that only make sense after approval must not run. The
// policy refuses exactly the tools that declare themselves not plan-safe
// (tool::PlanModeClassifier); other planning restrictions, such as on
// writes, belong to the execution pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "tool/tool.h"

namespace quillmar::planmode {

enum class Safety : std::uint8_t {
  kUnclassified = 0,  // the tool is not a PlanModeClassifier
  kPlanSafe = 1,
  kPlanUnsafe = 2,
};

// One call as the policy sees it.
struct PlanModeRequest {
  std::string Name;  // the tool name the call is checked under
  bool ReadOnly = false;
  planmode::Safety Safety = Safety::kUnclassified;
  std::string Args;
};

struct Decision {
  bool Blocked = false;
  // The refusal text the model reads; it begins "blocked: ".
  std::string Reason;

  bool operator==(const Decision&) const = default;
};

// The one-line summary of a refused call.
inline constexpr std::string_view kBlockedSummary = "blocked: tool is unavailable during planning";

// The request for a call of tool under name (a proxy's resolved target is
// checked under its own name).
PlanModeRequest RequestFor(const tool::Tool& tool, std::string_view name, std::string_view args);

class Policy {
 public:
  // Refuses plan-unsafe tools; reads only Name and Safety.
  Decision Decide(const PlanModeRequest& request) const;
};

// A context that says whether plan mode is on.
base::Context WithActive(const base::Context& ctx, bool active);
// True only when the context says plan mode is on.
bool Active(const base::Context& ctx);

}  // namespace quillmar::planmode
