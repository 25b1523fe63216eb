// The records that hang off an Event: the tool call, approval and question
// prompts, compaction and context-maintenance figures, the guardian's
// verdict, retry and stream-attempt state, workspace changes, completion
// summaries and receipts, prompt-cache diagnostics and extension surfaces.
// Plain data; the wire form copies them into wire records with keys of
// their own. The few written as JSON directly are in payload_json.h.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "event/vocabulary.h"
#include "transcript/failure_diagnostic.h"
#include "transcript/pricing.h"
#include "transcript/usage.h"

namespace quillmar::event {

// JSON text carried verbatim; empty means absent.
using RawJSON = std::string;

// The change a tool call made to one file.
struct FileDiff {
  std::string Diff;  // a unified diff
  int64_t Added = 0;
  int64_t Removed = 0;

  bool operator==(const FileDiff&) const = default;
};

// Model and effort of a sub-agent call.
struct Profile {
  std::string Model;
  std::string Effort;

  bool operator==(const Profile&) const = default;
};

// Progress of recovering the remote workspace helper while a tool call waits
// for it (travels in "tool progress" events).
struct ToolRecoveryProgress {
  std::string Stage;
  std::string Message;
  std::string Detail;
  int64_t BytesCurrent = 0;
  int64_t BytesTotal = 0;
  std::string CacheSource;
  std::string HelperVersion;
  std::string InstanceID;
  int64_t PID = 0;

  bool operator==(const ToolRecoveryProgress&) const = default;
};

// Facts of a shell command that a tool call ran.
struct ShellExecution {
  std::string Kind;
  std::string Shell;
  std::string ShellVersion;
  std::string Platform;
  bool SupportsAndAnd = false;
  std::string State;
  std::string FailurePhase;
  std::optional<int64_t> ExitCode;  // absent when the command produced none
  std::string OutputTail;
  std::string MutationRisk;
  std::string Verification;
  int64_t DurationMs = 0;

  bool operator==(const ShellExecution&) const = default;
};

// One tool call (kinds "tool_dispatch", "tool_result", "tool_progress" and
// "tool_result_preview").
struct Tool {
  // For a sub-agent's call seen by the parent: the parent's call id, "/",
  // the sub-agent's call id.
  std::string ID;
  std::string Name;  // as the model called it
  std::string Args;  // JSON text
  std::string ResolvedName;
  std::string CapabilityID;
  std::string Output;  // the output, or the output so far (tool progress)
  std::string Err;
  bool ReadOnly = false;
  bool Truncated = false;
  int64_t DurationMs = 0;
  int64_t StartedAt = 0;
  int64_t EndedAt = 0;
  bool Partial = false;  // the arguments are still streaming
  int64_t ArgChars = 0;  // argument characters received so far
  bool Refreshed = false;
  std::string ParentID;   // the parent's call that runs the sub-agent
  std::string AttemptID;  // the stream attempt that produced the call
  event::FileDiff FileDiff;
  std::optional<event::Profile> Profile;
  std::optional<ToolRecoveryProgress> Recovery;
  std::string SubagentRef;
  std::string SubagentStatus;
  std::string SubagentErrorCode;
  bool SubagentRetryable = false;
  std::optional<ShellExecution> Execution;
  std::optional<transcript::FailureDiagnostic> Diagnostic;
  bool WorkspaceMutation = false;
  std::vector<std::string> WorkspacePaths;
  bool WorkspaceAllPaths = false;

  bool operator==(const Tool&) const = default;
};

// Routing facts of an approval; never sent on the wire.
struct ApprovalMetadata {
  std::string SessionID;
  std::string TargetID;
  std::string WorkspaceRoot;
  std::string Transport;
  std::string Scope;
  std::string Risk;
  std::string LeaseID;

  bool operator==(const ApprovalMetadata&) const = default;
};

// An approval that asks to accept a recovery plan.
struct RecoveryApproval {
  std::string SourceAgent;
  std::string FailedTool;
  std::string FailedSummary;
  std::string Diagnosis;
  std::string NextTool;
  std::string NextAction;
  std::string ChangeKind;
  std::string ChangeRationale;
  std::string ReviewRationale;
  std::string PlanBefore;
  std::string PlanAfter;
  bool CanGrantTask = false;
  std::string TaskGrantScope;

  bool operator==(const RecoveryApproval&) const = default;
};

// An approval that asks for write access to folders. Both lists always
// encode as JSON arrays.
struct WriteAccessApproval {
  std::vector<std::string> Directories;
  std::vector<std::string> DisplayDirectories;  // the same folders as shown to the user
  std::string Justification;
  bool BroadHomeAccess = false;
  bool OrdinaryPermissionNeeded = false;
  bool PersistAllowed = false;

  bool operator==(const WriteAccessApproval&) const = default;
};

// Values of Approval::Kind.
inline constexpr std::string_view kApprovalRecovery = "recovery";
inline constexpr std::string_view kApprovalWriteAccess = "write_access";

// The prompt of kind "approval_request".
struct Approval {
  std::string ID;  // the answer names it
  std::string Tool;
  std::string Subject;  // a command, a path
  std::string Reason;
  std::optional<ApprovalMetadata> Metadata;  // not sent on the wire
  RawJSON RawInput;                          // not sent on the wire
  bool Fresh = false;                        // for this call only: no standing grant is offered
  std::string Kind;                          // empty, "recovery" or "write_access"
  std::optional<RecoveryApproval> Recovery;
  std::optional<WriteAccessApproval> WriteAccess;

  bool operator==(const Approval&) const = default;
};

struct AskOption {
  std::string Label;
  std::string Description;

  bool operator==(const AskOption&) const = default;
};

struct AskQuestion {
  std::string ID;
  std::string Header;  // a short label
  std::string Prompt;
  std::string Kind;  // the answer form
  std::string Placeholder;
  // Not consulted by the wire form, which decides from Optional alone.
  bool Required = false;
  bool Optional = false;
  std::vector<AskOption> Options;
  bool Multi = false;  // several options may be chosen

  bool operator==(const AskQuestion&) const = default;
};

// The prompt of kind "ask_request".
struct Ask {
  std::string ID;
  std::vector<AskQuestion> Questions;

  bool operator==(const Ask&) const = default;
};

// An answer to one question.
struct AskAnswer {
  std::string QuestionID;
  std::vector<std::string> Selected;

  bool operator==(const AskAnswer&) const = default;
};

// An MCP server's interactive request (kind "mcp_interaction").
struct MCPInteraction {
  std::string ID;  // the prompt's id
  std::string Server;
  std::string Mode;
  std::string Message;
  RawJSON RequestedSchema;
  std::string URL;
  std::string ElicitationID;

  bool operator==(const MCPInteraction&) const = default;
};

// Kinds "compaction_started" and "compaction_done".
struct Compaction {
  std::string Trigger;
  int64_t Messages = 0;  // messages compacted
  std::string Summary;
  std::string Archive;  // holds the compacted messages

  bool operator==(const Compaction&) const = default;
};

// Kind "context_maintenance".
struct ContextMaintenance {
  std::string Status;
  std::string Action;
  std::string Trigger;
  std::string OperationID;
  int64_t InputTokens = 0;
  int64_t ResultTokens = 0;
  int64_t SavedTokens = 0;
  int64_t AffectedToolResults = 0;
  uint64_t ProjectionVersion = 0;
  bool CacheBreak = false;
  std::string Reason;

  bool operator==(const ContextMaintenance&) const = default;
};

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

// The wait state of a provider back-off (kind "retrying").
struct RecoveryStatus {
  std::string Phase;  // for example "persisted_backoff"
  std::string Reason;
  int64_t NextAttemptAt = 0;  // Unix milliseconds
  int64_t WaitedMs = 0;
  bool Waiting = false;

  bool operator==(const RecoveryStatus&) const = default;
};

// Kind "stream_attempt".
struct StreamAttemptInfo {
  std::string ID;
  StreamAttemptAction Action;  // "begin", "commit" or "discard"
  int64_t Attempt = 0;
  int64_t Max = 0;     // the agent sends 4
  std::string Reason;  // why an attempt was discarded

  bool operator==(const StreamAttemptInfo&) const = default;
};

// One revision counter per aspect of the workspace.
struct WorkspaceRevision {
  uint64_t Content = 0;
  uint64_t Tree = 0;
  uint64_t WorkingTree = 0;
  uint64_t GitMeta = 0;
  uint64_t Session = 0;

  bool operator==(const WorkspaceRevision&) const = default;
};

struct WorkspacePathChange {
  std::string Path;
  std::string OldPath;  // renames
  std::string Op;

  bool operator==(const WorkspacePathChange&) const = default;
};

// Kind "workspace_changed".
struct WorkspaceChangedPayload {
  WorkspaceRevision Revisions;
  std::vector<WorkspacePathChange> Changes;
  bool AllPaths = false;  // any path may have changed
  std::string Source;     // what noticed the change
  WorkspaceWatchState WatchState;

  bool operator==(const WorkspaceChangedPayload&) const = default;
};

// Kind "completion_summary".
struct CompletionSummaryInfo {
  std::string Preset;
  std::string Verdict;
  int64_t Mutations = 0;
  int64_t ChecksPassed = 0;
  int64_t ChecksFailed = 0;
  int64_t ChecksSuppressed = 0;
  std::string Review;
  std::vector<std::string> GapKinds;
  bool ConstraintDegraded = false;
  std::string Floor;
  bool Attention = false;  // the user should look at the result

  bool operator==(const CompletionSummaryInfo&) const = default;
};

struct ReceiptChange {
  std::string Path;
  bool Reviewed = false;

  bool operator==(const ReceiptChange&) const = default;
};

struct ReceiptVerification {
  std::string Command;
  bool Passed = false;
  bool Stale = false;

  bool operator==(const ReceiptVerification&) const = default;
};

struct ReceiptGap {
  std::string Kind;
  std::string Detail;

  bool operator==(const ReceiptGap&) const = default;
};

// The completion receipt of a finished turn.
struct CompletionReceipt {
  std::string Verdict;
  std::vector<ReceiptChange> Changes;
  std::vector<ReceiptVerification> Verifications;
  std::vector<ReceiptGap> Gaps;
  std::vector<std::string> Risks;

  bool operator==(const CompletionReceipt&) const = default;
};

// The missing readiness items when a final answer was refused.
struct FinalReadiness {
  int64_t Attempts = 0;
  std::vector<std::string> Missing;

  bool operator==(const FinalReadiness&) const = default;
};

struct SessionContextSectionDiagnostics {
  std::string Digest;
  int64_t Chars = 0;

  bool operator==(const SessionContextSectionDiagnostics&) const = default;
};

struct SessionContextDiagnostics {
  int64_t Version = 0;
  std::string Digest;
  std::string TargetRole;
  std::vector<std::string> Reasons;
  SessionContextSectionDiagnostics Environment;
  SessionContextSectionDiagnostics Workspace;
  SessionContextSectionDiagnostics BackgroundMemory;
  SessionContextSectionDiagnostics SkillsCatalog;

  bool operator==(const SessionContextDiagnostics&) const = default;
};

// Prompt-cache facts of one model call (kind "usage").
struct CacheDiagnostics {
  std::string PrefixHash;
  bool PrefixChanged = false;
  std::vector<std::string> PrefixChangeReasons;
  std::string SystemHash;
  std::string ToolsHash;
  int64_t LogRewriteVersion = 0;
  int64_t ToolSchemaTokens = 0;
  int64_t CacheMissTokens = 0;
  int64_t CacheHitTokens = 0;
  std::optional<SessionContextDiagnostics> SessionContext;

  bool operator==(const CacheDiagnostics&) const = default;
};

struct ExtensionStatusView {
  std::string Label;
  std::string Detail;
  std::string Severity;
  std::optional<double> Progress;  // absent: no progress bar

  bool operator==(const ExtensionStatusView&) const = default;
};

struct ExtensionKeyValue {
  std::string Key;
  std::string Value;

  bool operator==(const ExtensionKeyValue&) const = default;
};

struct ExtensionActionRef {
  std::string ActionID;
  std::string Label;

  bool operator==(const ExtensionActionRef&) const = default;
};

struct ExtensionCardView {
  std::string Title;
  std::string Markdown;
  std::string Text;
  std::vector<ExtensionKeyValue> Fields;
  std::optional<double> Progress;
  std::vector<ExtensionActionRef> Actions;

  bool operator==(const ExtensionCardView&) const = default;
};

struct ExtensionFormField {
  std::string Key;
  std::string Label;
  std::string Kind;
  std::vector<std::string> Options;
  std::optional<nlohmann::ordered_json> Default;  // any value; absent when unset
  bool Required = false;

  bool operator==(const ExtensionFormField&) const = default;
};

struct ExtensionFormView {
  std::string Title;
  std::string Message;
  std::vector<ExtensionFormField> Fields;

  bool operator==(const ExtensionFormView&) const = default;
};

struct ExtensionNotificationView {
  std::string Title;
  std::string Body;
  std::string Severity;

  bool operator==(const ExtensionNotificationView&) const = default;
};

// An extension's user-interface surface (kinds "extension_surface" and
// "extension_status"); at most one view is set.
struct ExtensionSurfacePayload {
  std::string PluginID;
  std::string SurfaceID;
  std::string SessionID;
  uint64_t Generation = 0;  // a newer generation replaces an older surface
  std::string Kind;
  std::optional<ExtensionStatusView> Status;
  std::optional<ExtensionCardView> Card;
  std::optional<ExtensionFormView> Form;
  std::optional<ExtensionNotificationView> Notification;

  bool operator==(const ExtensionSurfacePayload&) const = default;
};

}  // namespace quillmar::event
