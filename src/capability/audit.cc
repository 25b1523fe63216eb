#include "capability/audit.h"

#include <string>

#include "base/json_fields.h"

namespace quillmar::capability {

void Audit::RecordRoute(bool semantic, bool fallback) {
  base::MutexLock lock(mutex_);
  ++counters_.Routes;
  if (semantic) ++counters_.SemanticRoutes;
  if (fallback) ++counters_.SemanticFallbacks;
}

void Audit::RecordDecision(const RouteDecision& decision) {
  base::MutexLock lock(mutex_);
  counters_.RoutedCandidates += static_cast<int64_t>(decision.Candidates.size());
  for (const RouteCandidate& c : decision.Candidates) {
    if (c.Policy == kAutoUseRequire) ++counters_.RoutedRequire;
    if (c.Policy == kAutoUsePrefer) ++counters_.RoutedPrefer;
    if (c.Policy == kAutoUseSuggest) ++counters_.RoutedSuggest;
  }
}

void Audit::RecordDecline() {
  base::MutexLock lock(mutex_);
  ++counters_.Declines;
}

void Audit::RecordGate(bool require_missing, bool prefer_missing, bool recovered) {
  base::MutexLock lock(mutex_);
  if (require_missing) {
    ++counters_.RequireMissing;
    if (recovered) ++counters_.RequireRecovered;
  }
  if (prefer_missing) {
    ++counters_.PreferMissing;
    if (recovered) ++counters_.PreferRecovered;
  }
}

void Audit::RecordGateRecovery(bool require, bool prefer) {
  base::MutexLock lock(mutex_);
  if (require) ++counters_.RequireRecovered;
  if (prefer) ++counters_.PreferRecovered;
}

void Audit::RecordSkill(bool failed, bool unavailable) {
  base::MutexLock lock(mutex_);
  ++counters_.SkillInvocations;
  if (failed) ++counters_.SkillFailures;
  if (unavailable) ++counters_.SkillUnavailable;
}

void Audit::RecordMcpProxy(bool inspect, bool call, bool call_failed) {
  base::MutexLock lock(mutex_);
  if (inspect) ++counters_.McpInspect;
  if (call) ++counters_.McpCall;
  if (call_failed) ++counters_.McpCallFailures;
}

void Audit::RecordReviewBlock(bool security) {
  base::MutexLock lock(mutex_);
  ++(security ? counters_.SecurityReviewBlocks : counters_.ReviewBlocks);
}

void Audit::RecordRouterUsage(int64_t prompt_tokens, int64_t completion_tokens, int64_t latency_ms,
                              double cost) {
  base::MutexLock lock(mutex_);
  counters_.RouterPromptTokens += prompt_tokens;
  counters_.RouterCompletionTokens += completion_tokens;
  counters_.RouterLatencyMs += latency_ms;
  counters_.RouterCost += cost;
}

void Audit::RecordCapabilityDiscovery(std::string_view action, int64_t result_count,
                                      int64_t result_bytes, bool network) {
  base::MutexLock lock(mutex_);
  DiscoveryAudit& d = counters_.Discovery;
  if (action == "list") ++d.Lists;
  if (action == "search") ++d.Searches;
  if (action == "inspect") ++d.Inspects;
  d.ResultCount += result_count;
  d.ResultBytes += result_bytes;
  if (network) ++d.NetworkCalls;
}

void Audit::RecordArgumentValidation(bool failed, bool skipped, bool remote) {
  base::MutexLock lock(mutex_);
  ArgumentAudit& a = counters_.Arguments;
  ++a.Validations;
  if (failed) ++a.Fail;
  if (skipped) ++a.Skip;
  if (remote) ++a.RemoteDispatch;
}

void Audit::RecordRemoteDispatch() {
  base::MutexLock lock(mutex_);
  ++counters_.Arguments.RemoteDispatch;
}

void Audit::RecordMcpList(std::string_view source, std::string_view trigger, int64_t duration_ms,
                          int64_t tool_count, int64_t schema_bytes) {
  base::MutexLock lock(mutex_);
  McpListAudit& m = counters_.McpLists;
  if (source == "shared_host") ++m.SharedHost;
  if (source == "disk_cache") ++m.DiskCache;
  if (source == "remote") ++m.Remote;
  m.DurationMs += duration_ms;
  m.ToolCount += tool_count;
  m.SchemaBytes += schema_bytes;
  if (!trigger.empty()) ++m.Triggers[std::string(trigger)];
}

void Audit::RecordLoopGuard(std::string_view kind) {
  base::MutexLock lock(mutex_);
  LoopGuardAudit& g = counters_.LoopGuard;
  if (kind == "repeat_failure") ++g.RepeatFailures;
  if (kind == "repeat_clarification") ++g.RepeatClarifications;
  if (kind == "soft_budget") ++g.SoftBudgetNudges;
  if (kind == "blocked") ++g.BlockedCalls;
}

void Audit::RecordToolExecution(bool read_only, bool parallel, int64_t queue_ms, int64_t exec_ms,
                                int64_t raw_bytes, int64_t visible_bytes) {
  base::MutexLock lock(mutex_);
  ToolExecAudit& t = counters_.ToolExec;
  ++t.Calls;
  if (read_only) ++t.ReadOnly;
  if (parallel) ++t.Parallel;
  t.QueueMs += queue_ms;
  t.ExecMs += exec_ms;
  t.RawBytes += raw_bytes;
  t.VisibleBytes += visible_bytes;
}

void Audit::RecordPhaseMs(std::string_view phase, int64_t ms) {
  if (ms <= 0) return;
  base::MutexLock lock(mutex_);
  PhaseAudit& p = counters_.Phases;
  if (phase == "provider") p.ProviderWaitMs += ms;
  if (phase == "tool") p.ToolExecMs += ms;
  if (phase == "subagent") p.SubagentWaitMs += ms;
  if (phase == "user") p.UserWaitMs += ms;
  if (phase == "compact") p.CompactMs += ms;
  if (phase == "review") p.ReviewMs += ms;
}

AuditCounters Audit::Snapshot() const {
  base::MutexLock lock(mutex_);
  return counters_;
}

AuditCounters SnapshotOf(const Audit* audit) { return audit ? audit->Snapshot() : AuditCounters{}; }

namespace {

using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;

constexpr auto kDiscoveryJson =
    JsonFields<DiscoveryAudit>("DiscoveryAudit", JsonMember("Lists", &DiscoveryAudit::Lists),
                               JsonMember("Searches", &DiscoveryAudit::Searches),
                               JsonMember("Inspects", &DiscoveryAudit::Inspects),
                               JsonMember("ResultCount", &DiscoveryAudit::ResultCount),
                               JsonMember("ResultBytes", &DiscoveryAudit::ResultBytes),
                               JsonMember("NetworkCalls", &DiscoveryAudit::NetworkCalls));

constexpr auto kArgumentJson = JsonFields<ArgumentAudit>(
    "ArgumentAudit", JsonMember("Validations", &ArgumentAudit::Validations),
    JsonMember("Fail", &ArgumentAudit::Fail), JsonMember("Skip", &ArgumentAudit::Skip),
    JsonMember("RemoteDispatch", &ArgumentAudit::RemoteDispatch));

constexpr auto kLoopGuardJson = JsonFields<LoopGuardAudit>(
    "LoopGuardAudit", JsonMember("RepeatFailures", &LoopGuardAudit::RepeatFailures),
    JsonMember("RepeatClarifications", &LoopGuardAudit::RepeatClarifications),
    JsonMember("SoftBudgetNudges", &LoopGuardAudit::SoftBudgetNudges),
    JsonMember("BlockedCalls", &LoopGuardAudit::BlockedCalls));

constexpr auto kMcpListJson = JsonFields<McpListAudit>(
    "MCPListAudit", JsonMember("SharedHost", &McpListAudit::SharedHost),
    JsonMember("DiskCache", &McpListAudit::DiskCache), JsonMember("Remote", &McpListAudit::Remote),
    JsonMember("DurationMs", &McpListAudit::DurationMs),
    JsonMember("ToolCount", &McpListAudit::ToolCount),
    JsonMember("SchemaBytes", &McpListAudit::SchemaBytes),
    JsonOmitEmpty("triggers", &McpListAudit::Triggers));

constexpr auto kToolExecJson = JsonFields<ToolExecAudit>(
    "ToolExecAudit", JsonMember("Calls", &ToolExecAudit::Calls),
    JsonMember("ReadOnly", &ToolExecAudit::ReadOnly),
    JsonMember("Parallel", &ToolExecAudit::Parallel),
    JsonMember("QueueMs", &ToolExecAudit::QueueMs), JsonMember("ExecMs", &ToolExecAudit::ExecMs),
    JsonMember("RawBytes", &ToolExecAudit::RawBytes),
    JsonMember("VisibleBytes", &ToolExecAudit::VisibleBytes));

constexpr auto kPhaseJson = JsonFields<PhaseAudit>(
    "PhaseAudit", JsonMember("ProviderWaitMs", &PhaseAudit::ProviderWaitMs),
    JsonMember("ToolExecMs", &PhaseAudit::ToolExecMs),
    JsonMember("SubagentWaitMs", &PhaseAudit::SubagentWaitMs),
    JsonMember("UserWaitMs", &PhaseAudit::UserWaitMs),
    JsonMember("CompactMs", &PhaseAudit::CompactMs), JsonMember("ReviewMs", &PhaseAudit::ReviewMs));

}  // namespace

void WriteJson(base::JsonWriter& w, const DiscoveryAudit& a) {
  base::WriteJsonFields(w, a, kDiscoveryJson);
}
void WriteJson(base::JsonWriter& w, const ArgumentAudit& a) {
  base::WriteJsonFields(w, a, kArgumentJson);
}
void WriteJson(base::JsonWriter& w, const LoopGuardAudit& a) {
  base::WriteJsonFields(w, a, kLoopGuardJson);
}
void WriteJson(base::JsonWriter& w, const McpListAudit& a) {
  base::WriteJsonFields(w, a, kMcpListJson);
}
void WriteJson(base::JsonWriter& w, const ToolExecAudit& a) {
  base::WriteJsonFields(w, a, kToolExecJson);
}
void WriteJson(base::JsonWriter& w, const PhaseAudit& a) {
  base::WriteJsonFields(w, a, kPhaseJson);
}

}  // namespace quillmar::capability
