// Event: the one record a run emits for everything a user sees, from the
// agent, the session controller and the tools to the front ends. A plain
// value, copied whole when passed to a sink. A kind uses only some fields;
// producers leave the others zero, and the wire form carries only the common
// fields and those of the event's kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "billing/quote.h"
#include "event/approval.h"
#include "event/ask.h"
#include "event/cache_diagnostics.h"
#include "event/completion.h"
#include "event/context_maintenance.h"
#include "event/extension_surface.h"
#include "event/guardian_result.h"
#include "event/kind.h"
#include "event/mcp_interaction.h"
#include "event/retry_state.h"
#include "event/tool.h"
#include "event/vocabulary.h"
#include "event/workspace_change.h"
#include "transcript/failure_diagnostic.h"
#include "transcript/message.h"
#include "transcript/pricing.h"
#include "transcript/usage.h"

namespace quillmar::event {

struct Event {
  event::Kind Kind = event::Kind::kTurnStarted;
  std::string TurnId;     // stamped by the turn-event ledger
  uint64_t Sequence = 0;  // per session; stamped by the ledger
  TurnStatus Status;      // the status that results from the event
  std::string Text;       // of a delta, message, notice or phase
  std::string ModelRef;   // the model of a usage event, as configured
  std::string Detail;     // secondary text shown with Text
  std::string Code;       // machine code of a notice
  std::string Reasoning;
  std::vector<transcript::MemoryCitation> MemoryCitations;
  event::Tool Tool;
  std::optional<transcript::Usage> Usage;
  std::optional<transcript::Pricing> Pricing;
  // Filled by the cost-quote sink when the producer left it empty.
  std::optional<billing::CostQuote> CostQuote;
  // The producing agent role ("executor", "planner"); stream deltas are
  // merged only within one source.
  std::string Source;
  // What the usage is billed to; empty means Source, else "executor".
  std::string UsageSource;
  std::optional<event::CacheDiagnostics> CacheDiagnostics;
  int64_t SessionHit = 0;   // cache-hit tokens summed over the session
  int64_t SessionMiss = 0;  // cache-miss tokens summed over the session
  event::Level Level = event::Level::kInfo;
  NoticeAudience Audience;
  event::Approval Approval;
  event::Ask Ask;
  event::McpInteraction McpInteraction;
  std::optional<ExtensionSurfacePayload> Extension;
  base::Error Err;  // what ended the turn; none when it succeeded or was cancelled
  bool Cancelled = false;
  // Why a turn ended short: "final_readiness", "recovery_paused",
  // "completion_uncertain", or empty.
  std::string Outcome;
  std::optional<FinalReadiness> Readiness;
  std::optional<transcript::ProtocolRecoveryAction> ProtocolRecovery;
  std::optional<transcript::FailureDiagnostic> Diagnostic;
  // Only asks the durable sink to checkpoint the tool transcript; not a turn event.
  bool RecoveryCheckpoint = false;
  std::optional<CompletionReceipt> Receipt;
  std::optional<int64_t> CheckpointTurn;
  event::Compaction Compaction;
  std::optional<ContextMaintenance> Maintenance;
  GuardianResult Guardian;
  std::optional<transcript::DecisionReceipt> DecisionReceipt;
  // Announces an imminent workspace write; the durable sink checkpoints the
  // tool transcript for it and does not record it as a turn event.
  bool WriteIntent = false;
  std::optional<RecoveryStatus> Recovery;
  int64_t RetryAttempt = 0;
  int64_t RetryMax = 0;
  event::RetryScope RetryScope;
  StreamAttemptInfo StreamAttempt;
  std::string ItemId;
  event::PromptKind PromptKind;
  std::string SessionPath;
  bool SessionReset = false;  // cleared or replaced, not switched
  std::optional<WorkspaceChangedPayload> Workspace;
  TurnPhaseName PhaseName;
  std::optional<CompletionSummaryInfo> Completion;

  bool operator==(const Event&) const = default;
};

}  // namespace quillmar::event
