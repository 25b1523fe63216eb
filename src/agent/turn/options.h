// The settings an Agent is built from. The composition root, the sub-agent
// runner and the guardian fill one Options record and hand it to
// Agent::Create, which normalises it once; the agent never reads it again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "runtimepolicy/engine.h"
#include "transcript/pricing.h"

namespace quillmar::jobs {
class Manager;
}
namespace quillmar::workspacelease {
class Owner;
}
namespace quillmar::agent::stream {
class ToolHooks;
}

namespace quillmar::agent::turn {

class Gate;
class RecoveryGate;
class SubagentScheduler;

// A task's limits; 0 on an axis means unlimited.
struct TaskBudget {
  double Cost = 0;
  base::Duration Wall{};
  int64_t Tokens = 0;

  bool operator==(const TaskBudget&) const = default;
};

// Whether the host may send the model back to work on its own.
enum class ContinuationPolicy : uint8_t { kNone = 0, kHostContinuation = 1 };

// Bits of the legacy retention policy.
inline constexpr int kKeepErrors = 1;
inline constexpr int kKeepUserMarked = 2;

struct Options {
  int64_t MaxSteps = 0;  // 0 or less: no step limit
  std::string MaxStepsKey;
  int64_t ReasoningByteLimit = 0;
  int64_t MaxOutputTokens = 0;
  double Temperature = 0;
  turn::TaskBudget TaskBudget;
  std::optional<transcript::Pricing> Pricing;
  std::string UsageSource;
  std::string ModelRef;
  bool RequireVisibleFinal = false;
  turn::ContinuationPolicy ContinuationPolicy = ContinuationPolicy::kNone;
  std::shared_ptr<turn::Gate> Gate;
  bool ReadOnlyExecution = false;
  bool PlannerMcpExecution = false;
  int64_t ContextWindow = 0;
  double CompactRatio = 0;
  // Filled from configuration, not read by the agent.
  double SoftCompactRatio = 0;
  double ToolResultSnipRatio = 0;
  double CompactForceRatio = 0;
  int64_t RecentKeep = 0;
  std::string ArchiveDir;
  int KeepPolicy = 0;
  std::string SessionPath;
  std::string WorkspaceId;
  bool StrictAlternatingRoles = false;
  std::string ContextEditing;  // not read
  std::shared_ptr<stream::ToolHooks> Hooks;
  std::string MissingReasoningWarnStateDir;
  std::shared_ptr<jobs::Manager> Jobs;
  std::shared_ptr<SubagentScheduler> WriteScheduler;
  std::string WriteWorkspaceRoot;
  bool DisableWriteAccessExpand = false;
  std::string HomeDir;
  std::string StateRoot;
  std::shared_ptr<workspacelease::Owner> WorkspaceLease;
  std::vector<std::string> ProjectChecks;
  std::optional<runtimepolicy::InheritedExecutionContext> InheritedExecution;
  std::string ClassifierTaskText;  // not trimmed
  std::string ReasoningLanguage;
  std::string ResponseLanguage;
  std::shared_ptr<turn::RecoveryGate> RecoveryGate;
  std::string RecoveryAgentId;
  std::string RecoveryTaskId;
  int64_t SubagentDepth = 0;
  int64_t MaxSubagentDepth = 0;
  bool LegacyAnchorSafetyGate = false;
  // The clock of waits and time stamps; null: the system clock.
  const base::Clock* Clock = nullptr;
};

}  // namespace quillmar::agent::turn
