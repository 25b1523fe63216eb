// Running counters of how capability routing and capability use behave over
// a session: routing passes, final-gate findings, skill and MCP use through
// the proxy, the semantic router's cost, discovery, argument validation,
// MCP listings, loop guards, tool executions and time per phase. They steer
// nothing: the runtime assembly makes one Audit per session for the
// controller, the agent, the capability proxy and the semantic router to
// record into (from any task), and the headless run reads Snapshot into its
// run metrics. Holders keep a null pointer for "no audit".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "capability/route.h"

namespace quillmar::capability {

struct DiscoveryAudit {
  int64_t Lists = 0;
  int64_t Searches = 0;
  int64_t Inspects = 0;
  int64_t ResultCount = 0;
  int64_t ResultBytes = 0;
  int64_t NetworkCalls = 0;  // discovery actions that needed the network

  bool operator==(const DiscoveryAudit&) const = default;
};

struct ArgumentAudit {
  int64_t Validations = 0;
  int64_t Fail = 0;
  int64_t Skip = 0;
  int64_t RemoteDispatch = 0;  // calls dispatched to a remote MCP server

  bool operator==(const ArgumentAudit&) const = default;
};

struct LoopGuardAudit {
  int64_t RepeatFailures = 0;
  int64_t RepeatClarifications = 0;
  int64_t SoftBudgetNudges = 0;
  int64_t BlockedCalls = 0;

  bool operator==(const LoopGuardAudit&) const = default;
};

// MCP tool listings by where the list came from.
struct McpListAudit {
  int64_t SharedHost = 0;
  int64_t DiskCache = 0;
  int64_t Remote = 0;
  int64_t DurationMs = 0;
  int64_t ToolCount = 0;
  int64_t SchemaBytes = 0;
  std::map<std::string, int64_t> Triggers;  // trigger name to count

  bool operator==(const McpListAudit&) const = default;
};

struct ToolExecAudit {
  int64_t Calls = 0;
  int64_t ReadOnly = 0;
  int64_t Parallel = 0;
  int64_t QueueMs = 0;
  int64_t ExecMs = 0;
  int64_t RawBytes = 0;      // output before bounding
  int64_t VisibleBytes = 0;  // output after bounding

  bool operator==(const ToolExecAudit&) const = default;
};

struct PhaseAudit {
  int64_t ProviderWaitMs = 0;
  int64_t ToolExecMs = 0;
  int64_t SubagentWaitMs = 0;
  int64_t UserWaitMs = 0;
  int64_t CompactMs = 0;
  int64_t ReviewMs = 0;

  bool operator==(const PhaseAudit&) const = default;
};

// Every counter of an Audit; a plain value.
struct AuditCounters {
  int64_t Routes = 0;
  int64_t RoutedCandidates = 0;
  int64_t RoutedRequire = 0;
  int64_t RoutedPrefer = 0;
  int64_t RoutedSuggest = 0;
  int64_t Declines = 0;
  int64_t SemanticRoutes = 0;
  int64_t SemanticFallbacks = 0;  // semantic passes that added nothing
  int64_t RequireMissing = 0;
  int64_t RequireRecovered = 0;
  int64_t PreferMissing = 0;
  int64_t PreferRecovered = 0;
  int64_t SkillInvocations = 0;
  int64_t SkillFailures = 0;
  int64_t SkillUnavailable = 0;
  int64_t McpInspect = 0;
  int64_t McpCall = 0;
  int64_t McpCallFailures = 0;
  int64_t ReviewBlocks = 0;
  int64_t SecurityReviewBlocks = 0;
  int64_t RouterPromptTokens = 0;
  int64_t RouterCompletionTokens = 0;
  double RouterCost = 0;  // in the quote's currency
  int64_t RouterLatencyMs = 0;
  DiscoveryAudit Discovery;
  ArgumentAudit Arguments;
  LoopGuardAudit LoopGuard;
  McpListAudit McpLists;
  ToolExecAudit ToolExec;
  PhaseAudit Phases;

  bool operator==(const AuditCounters&) const = default;
};

class Audit {
 public:
  // A routing pass; semantic when the semantic router was asked, fallback
  // when that left the number of candidates unchanged.
  void RecordRoute(bool semantic, bool fallback);
  // The final decision of a pass: its candidates, all and by policy.
  void RecordDecision(const RouteDecision& decision);
  void RecordDecline();
  // A final-gate check; recovered counts a recovery for each missing kind.
  void RecordGate(bool require_missing, bool prefer_missing, bool recovered);
  // A later gate check passed after misses of these kinds.
  void RecordGateRecovery(bool require, bool prefer);
  void RecordSkill(bool failed, bool unavailable);
  void RecordMcpProxy(bool inspect, bool call, bool call_failed);
  void RecordReviewBlock(bool security);
  void RecordRouterUsage(int64_t prompt_tokens, int64_t completion_tokens, int64_t latency_ms,
                         double cost);
  // Action "list", "search" or "inspect" counts as such; the results count
  // whatever the action.
  void RecordCapabilityDiscovery(std::string_view action, int64_t result_count,
                                 int64_t result_bytes, bool network);
  void RecordArgumentValidation(bool failed, bool skipped, bool remote);
  void RecordRemoteDispatch();
  // Source "shared_host", "disk_cache" or "remote" counts as such; the
  // amounts count whatever the source, and a non-empty trigger is counted.
  void RecordMcpList(std::string_view source, std::string_view trigger, int64_t duration_ms,
                     int64_t tool_count, int64_t schema_bytes);
  // "repeat_failure", "repeat_clarification", "soft_budget" or "blocked".
  void RecordLoopGuard(std::string_view kind);
  void RecordToolExecution(bool read_only, bool parallel, int64_t queue_ms, int64_t exec_ms,
                           int64_t raw_bytes, int64_t visible_bytes);
  // Phase "provider", "tool", "subagent", "user", "compact" or "review";
  // nothing for other names or amounts of 0 or less.
  void RecordPhaseMs(std::string_view phase, int64_t ms);

  // A copy of every counter, sharing nothing with the live audit.
  AuditCounters Snapshot() const;

 private:
  mutable base::Mutex mutex_;
  AuditCounters counters_ GUARDED_BY(mutex_);
};

// The snapshot of audit; all zeros without one.
AuditCounters SnapshotOf(const Audit* audit);

// The JSON forms the run metrics nest: keys are the field names, except
// McpListAudit's table, written as "triggers" and left out when empty.
void WriteJson(base::JsonWriter& w, const DiscoveryAudit& audit);
void WriteJson(base::JsonWriter& w, const ArgumentAudit& audit);
void WriteJson(base::JsonWriter& w, const LoopGuardAudit& audit);
void WriteJson(base::JsonWriter& w, const McpListAudit& audit);
void WriteJson(base::JsonWriter& w, const ToolExecAudit& audit);
void WriteJson(base::JsonWriter& w, const PhaseAudit& audit);

}  // namespace quillmar::capability
