// The wire form of an Event: what front ends receive instead of the
// in-memory record. The session web server streams it, the device and
// session web API replays it, the headless run writes it as event lines,
// the trajectory recorder and the turn-event ledger store it, and the
// terminal client mirrors it to a session web server. The keys are fixed
// (wire_json.h): every front end reads them.
//
// Records whose wire keys are exactly the event record's fields are the
// event package's records themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "billing/money.h"
#include "billing/quote.h"
#include "event/approval.h"
#include "event/ask.h"
#include "event/cache_diagnostics.h"
#include "event/completion.h"
#include "event/context_maintenance.h"
#include "event/extension_surface.h"
#include "event/mcp_interaction.h"
#include "event/retry_state.h"
#include "event/tool.h"
#include "event/workspace_change.h"
#include "transcript/failure_diagnostic.h"
#include "transcript/message.h"

namespace quillmar::eventwire {

using event::Compaction;
using event::CompletionReceipt;
using event::ContextMaintenance;
using event::ExtensionActionRef;
using event::ExtensionKeyValue;
using event::FinalReadiness;
using event::McpInteraction;
using event::Profile;
using event::ReceiptChange;
using event::ReceiptGap;
using event::ReceiptVerification;
using event::RecoveryApproval;
using event::RecoveryStatus;
using event::SessionContextDiagnostics;
using event::SessionContextSectionDiagnostics;
using event::ShellExecution;
using event::WorkspacePathChange;
using event::WorkspaceRevision;
using event::WriteAccessApproval;
using transcript::DecisionReceipt;
using transcript::FailureDiagnostic;
using transcript::MemoryCitation;
using transcript::ProtocolRecoveryAction;
using AskOption = event::AskOption;
using CacheDiagnostics = event::CacheDiagnostics;
using CompletionSummary = event::CompletionSummaryInfo;
using ExtensionStatus = event::ExtensionStatusView;
using ExtensionCard = event::ExtensionCardView;
using ExtensionNotification = event::ExtensionNotificationView;
using StreamAttempt = event::StreamAttemptInfo;
using WorkspaceChanged = event::WorkspaceChangedPayload;

struct Tool {
  std::string ID;
  std::string Name;
  std::string Args;
  std::string ResolvedName;
  std::string CapabilityId;
  std::string Output;
  std::string Err;
  bool ReadOnly = false;
  bool Truncated = false;
  int64_t DurationMs = 0;
  int64_t StartedAt = 0;
  int64_t EndedAt = 0;
  bool Partial = false;
  int64_t ArgChars = 0;
  bool Refreshed = false;
  std::string ParentId;
  std::string AttemptId;
  std::string SubagentRef;
  std::string SubagentStatus;
  std::string SubagentErrorCode;
  bool SubagentRetryable = false;
  std::string Diff;
  int64_t Added = 0;
  int64_t Removed = 0;
  std::optional<eventwire::Profile> Profile;
  std::optional<ShellExecution> Execution;
  std::optional<FailureDiagnostic> Diagnostic;

  bool operator==(const Tool&) const = default;
};

struct Usage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  int64_t CacheHitTokens = 0;
  int64_t CacheMissTokens = 0;
  int64_t ReasoningTokens = 0;
  bool Estimated = false;
  std::string Source;  // what the usage is billed to
  std::optional<eventwire::CacheDiagnostics> CacheDiagnostics;
  int64_t SessionCacheHitTokens = 0;
  int64_t SessionCacheMissTokens = 0;
  int64_t ContextPromptTokens = 0;
  int64_t ContextCompletionTokens = 0;
  int64_t ContextReasoningTokens = 0;
  int64_t ContextCacheHitTokens = 0;
  int64_t ContextCacheMissTokens = 0;
  double Cost = 0;           // amount of the selected valuation
  std::string Currency;      // currency symbol of the quote
  std::string CurrencyCode;  // currency code of the quote
  double CostUsd = 0;        // the same number as Cost, whatever the currency
  std::optional<billing::CostQuote> CostQuote;
  bool CostComplete = false;
  bool DisplayComplete = false;
  std::string DisplayStatus;
  std::string AggregateMode;
  std::vector<billing::Money> OriginalTotals;

  bool operator==(const Usage&) const = default;
};

struct Approval {
  std::string ID;
  std::string Tool;
  std::string Subject;
  std::string Reason;
  bool Fresh = false;
  std::string Kind;
  std::optional<RecoveryApproval> Recovery;
  std::optional<WriteAccessApproval> WriteAccess;

  bool operator==(const Approval&) const = default;
};

struct AskQuestion {
  std::string ID;
  std::string Header;
  std::string Prompt;
  std::string Kind;
  std::string Placeholder;
  bool Required = false;
  std::vector<AskOption> Options;
  bool Multi = false;

  bool operator==(const AskQuestion&) const = default;
};

struct Ask {
  std::string ID;
  std::vector<AskQuestion> Questions;

  bool operator==(const Ask&) const = default;
};

struct Guardian {
  std::string ID;
  std::string Tool;
  std::string Subject;
  std::string Outcome;
  std::string RiskLevel;
  std::string UserAuthorization;
  std::string Rationale;
  int64_t DurationMs = 0;
  std::optional<eventwire::Usage> Usage;

  bool operator==(const Guardian&) const = default;
};

struct ExtensionFormField {
  std::string Key;
  std::string Label;
  std::string Kind;
  std::vector<std::string> Options;
  std::string Default;  // raw JSON; empty when unset
  bool Required = false;

  bool operator==(const ExtensionFormField&) const = default;
};

struct ExtensionForm {
  std::string Title;
  std::string Message;
  std::vector<ExtensionFormField> Fields;

  bool operator==(const ExtensionForm&) const = default;
};

struct ExtensionSurface {
  std::string PluginId;
  std::string SurfaceId;
  std::string SessionId;
  uint64_t Generation = 0;
  std::string Kind;
  std::optional<ExtensionStatus> Status;
  std::optional<ExtensionCard> Card;
  std::optional<ExtensionForm> Form;
  std::optional<ExtensionNotification> Notification;

  bool operator==(const ExtensionSurface&) const = default;
};

// The wire Event. "large" fields hold free text of unbounded length: Text,
// Detail, Reasoning and Err here, and in the nested records Tool's Args,
// Output, Err and Diff, Approval's Subject and Reason, the question's Prompt
// and Placeholder, an option's Description, McpInteraction's Message,
// Compaction's Summary and Archive, Guardian's Rationale, and the extension
// card's Markdown and Text, form Message and notification Body. They are
// written inline like the others.
struct Event {
  std::string Kind;  // the kind's wire name; empty for an unknown kind
  std::string TurnId;
  uint64_t Seq = 0;
  std::string Status;
  std::string Text;
  std::string Detail;
  std::string Code;
  std::string Reasoning;
  std::vector<MemoryCitation> MemoryCitations;
  std::string Level;  // "info" or "warn" (notices)
  std::optional<eventwire::Tool> Tool;
  std::optional<eventwire::Usage> Usage;
  std::optional<eventwire::Approval> Approval;
  std::optional<eventwire::Ask> Ask;
  std::optional<eventwire::McpInteraction> McpInteraction;
  std::optional<eventwire::Compaction> Compaction;
  std::optional<ContextMaintenance> Maintenance;
  std::optional<eventwire::Guardian> Guardian;
  std::optional<eventwire::DecisionReceipt> DecisionReceipt;
  std::optional<ExtensionSurface> Extension;
  std::string Err;
  std::string Outcome;
  std::optional<FinalReadiness> Readiness;
  std::optional<ProtocolRecoveryAction> ProtocolRecovery;
  std::optional<FailureDiagnostic> Diagnostic;
  std::optional<CompletionReceipt> Receipt;
  std::optional<int64_t> CheckpointTurn;
  std::optional<RecoveryStatus> Recovery;
  int64_t RetryAttempt = 0;
  int64_t RetryMax = 0;
  std::string RetryScope;
  std::optional<eventwire::StreamAttempt> StreamAttempt;
  std::string ItemId;
  std::string PromptKind;
  std::string SessionPath;
  // Set by the session web server on each frame: whether the frame's
  // session is the one it serves. Never set by ToWire.
  bool SessionCurrent = false;
  bool SessionReset = false;
  std::optional<WorkspaceChanged> Workspace;
  std::string Phase;
  std::optional<CompletionSummary> Completion;

  bool operator==(const Event&) const = default;
};

}  // namespace quillmar::eventwire
