#include "eventwire/wire_json.h"

#include "base/json_fields.h"
#include "billing/quote_json.h"
#include "event/payload_json.h"
#include "transcript/failure_diagnostic.h"
#include "transcript/shared_record_json.h"

namespace quillmar::eventwire {
namespace {

using base::JsonCodec;
using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;
using base::JsonWriter;
using base::kJsonRaw;
using nlohmann::json;
using transcript::kDecisionReceiptJson;
using transcript::kMemoryCitationJson;

// ---- records whose JSON form lives in other packages -------------------------

void WriteDiagnostic(JsonWriter& w, const FailureDiagnostic& d) {
  base::Result<std::string> text = transcript::MarshalFailureDiagnostic(d);
  // The diagnostic's own encoder fails on nothing a diagnostic can hold; a
  // failure still leaves a valid document, with the error kept by Raw.
  w.Raw(text ? std::string_view(*text) : std::string_view("{"));
}

base::Result<FailureDiagnostic> ReadDiagnostic(const json& v) {
  base::Result<std::string> text = base::EncodeJson(v);
  if (!text) return base::Fail(base::Wrap(text.error(), "FailureDiagnostic"));
  return transcript::UnmarshalFailureDiagnostic(*text);
}

constexpr JsonCodec<FailureDiagnostic> kDiagnosticJson{&WriteDiagnostic, &ReadDiagnostic};

void WriteMoney(JsonWriter& w, const billing::Money& m) { billing::WriteJson(w, m); }
void WriteCostQuote(JsonWriter& w, const billing::CostQuote& q) { billing::WriteJson(w, q); }

constexpr JsonCodec<billing::Money> kMoneyJson{&WriteMoney, &billing::MoneyFromJson};
constexpr JsonCodec<billing::CostQuote> kCostQuoteJson{&WriteCostQuote,
                                                       &billing::CostQuoteFromJson};

// The event records with a JSON form of their own.
template <class T>
constexpr JsonCodec<T> kEventJson{&event::WriteJson, &event::ReadJson<T>};

// ---- field lists, nested records first ---------------------------------------

constexpr auto kProfileJson = JsonFields<Profile>(
    "Profile", JsonOmitEmpty("model", &Profile::Model), JsonOmitEmpty("effort", &Profile::Effort));

constexpr auto kSectionJson = JsonFields<SessionContextSectionDiagnostics>(
    "SessionContextSectionDiagnostics",
    JsonOmitEmpty("digest", &SessionContextSectionDiagnostics::Digest),
    JsonOmitEmpty("chars", &SessionContextSectionDiagnostics::Chars));

constexpr auto kSessionContextJson = JsonFields<SessionContextDiagnostics>(
    "SessionContextDiagnostics", JsonMember("version", &SessionContextDiagnostics::Version),
    JsonMember("digest", &SessionContextDiagnostics::Digest),
    JsonMember("targetRole", &SessionContextDiagnostics::TargetRole),
    JsonOmitEmpty("reasons", &SessionContextDiagnostics::Reasons),
    JsonMember("environment", &SessionContextDiagnostics::Environment, kSectionJson),
    JsonMember("workspace", &SessionContextDiagnostics::Workspace, kSectionJson),
    JsonMember("backgroundMemory", &SessionContextDiagnostics::BackgroundMemory, kSectionJson),
    JsonMember("skillsCatalog", &SessionContextDiagnostics::SkillsCatalog, kSectionJson));

constexpr auto kCacheDiagnosticsJson = JsonFields<CacheDiagnostics>(
    "CacheDiagnostics", JsonMember("prefixHash", &CacheDiagnostics::PrefixHash),
    JsonMember("prefixChanged", &CacheDiagnostics::PrefixChanged),
    JsonOmitEmpty("prefixChangeReasons", &CacheDiagnostics::PrefixChangeReasons),
    JsonMember("systemHash", &CacheDiagnostics::SystemHash),
    JsonMember("toolsHash", &CacheDiagnostics::ToolsHash),
    JsonMember("logRewriteVersion", &CacheDiagnostics::LogRewriteVersion),
    JsonMember("toolSchemaTokens", &CacheDiagnostics::ToolSchemaTokens),
    JsonMember("cacheMissTokens", &CacheDiagnostics::CacheMissTokens),
    JsonMember("cacheHitTokens", &CacheDiagnostics::CacheHitTokens),
    JsonMember("sessionContext", &CacheDiagnostics::SessionContext, kSessionContextJson));

constexpr auto kUsageJson = JsonFields<Usage>(
    "Usage", JsonMember("promptTokens", &Usage::PromptTokens),
    JsonMember("completionTokens", &Usage::CompletionTokens),
    JsonMember("totalTokens", &Usage::TotalTokens),
    JsonMember("cacheHitTokens", &Usage::CacheHitTokens),
    JsonMember("cacheMissTokens", &Usage::CacheMissTokens),
    JsonOmitEmpty("reasoningTokens", &Usage::ReasoningTokens),
    JsonOmitEmpty("estimated", &Usage::Estimated), JsonOmitEmpty("source", &Usage::Source),
    JsonMember("cacheDiagnostics", &Usage::CacheDiagnostics, kCacheDiagnosticsJson),
    JsonMember("sessionCacheHitTokens", &Usage::SessionCacheHitTokens),
    JsonMember("sessionCacheMissTokens", &Usage::SessionCacheMissTokens),
    JsonOmitEmpty("contextPromptTokens", &Usage::ContextPromptTokens),
    JsonOmitEmpty("contextCompletionTokens", &Usage::ContextCompletionTokens),
    JsonOmitEmpty("contextReasoningTokens", &Usage::ContextReasoningTokens),
    JsonOmitEmpty("contextCacheHitTokens", &Usage::ContextCacheHitTokens),
    JsonOmitEmpty("contextCacheMissTokens", &Usage::ContextCacheMissTokens),
    JsonOmitEmpty("cost", &Usage::Cost), JsonOmitEmpty("currency", &Usage::Currency),
    JsonOmitEmpty("currencyCode", &Usage::CurrencyCode), JsonOmitEmpty("costUsd", &Usage::CostUsd),
    JsonMember("costQuote", &Usage::CostQuote, kCostQuoteJson),
    JsonOmitEmpty("costComplete", &Usage::CostComplete),
    JsonOmitEmpty("displayComplete", &Usage::DisplayComplete),
    JsonOmitEmpty("displayStatus", &Usage::DisplayStatus),
    JsonOmitEmpty("aggregateMode", &Usage::AggregateMode),
    JsonOmitEmpty("originalTotals", &Usage::OriginalTotals, kMoneyJson));

constexpr auto kToolJson = JsonFields<Tool>(
    "Tool", JsonOmitEmpty("id", &Tool::ID), JsonMember("name", &Tool::Name),
    JsonOmitEmpty("args", &Tool::Args), JsonOmitEmpty("resolvedName", &Tool::ResolvedName),
    JsonOmitEmpty("capabilityId", &Tool::CapabilityId), JsonOmitEmpty("output", &Tool::Output),
    JsonOmitEmpty("err", &Tool::Err), JsonMember("readOnly", &Tool::ReadOnly),
    JsonOmitEmpty("truncated", &Tool::Truncated), JsonOmitEmpty("durationMs", &Tool::DurationMs),
    JsonOmitEmpty("startedAt", &Tool::StartedAt), JsonOmitEmpty("endedAt", &Tool::EndedAt),
    JsonOmitEmpty("partial", &Tool::Partial), JsonOmitEmpty("argChars", &Tool::ArgChars),
    JsonOmitEmpty("refreshed", &Tool::Refreshed), JsonOmitEmpty("parentId", &Tool::ParentId),
    JsonOmitEmpty("attemptId", &Tool::AttemptId), JsonOmitEmpty("subagentRef", &Tool::SubagentRef),
    JsonOmitEmpty("subagentStatus", &Tool::SubagentStatus),
    JsonOmitEmpty("subagentErrorCode", &Tool::SubagentErrorCode),
    JsonOmitEmpty("subagentRetryable", &Tool::SubagentRetryable),
    JsonOmitEmpty("diff", &Tool::Diff), JsonOmitEmpty("added", &Tool::Added),
    JsonOmitEmpty("removed", &Tool::Removed), JsonMember("profile", &Tool::Profile, kProfileJson),
    JsonMember("execution", &Tool::Execution, kEventJson<ShellExecution>),
    JsonMember("diagnostic", &Tool::Diagnostic, kDiagnosticJson));

constexpr auto kRecoveryApprovalJson = JsonFields<RecoveryApproval>(
    "RecoveryApproval", JsonOmitEmpty("source_agent", &RecoveryApproval::SourceAgent),
    JsonOmitEmpty("failed_tool", &RecoveryApproval::FailedTool),
    JsonOmitEmpty("failed_summary", &RecoveryApproval::FailedSummary),
    JsonOmitEmpty("diagnosis", &RecoveryApproval::Diagnosis),
    JsonOmitEmpty("next_tool", &RecoveryApproval::NextTool),
    JsonOmitEmpty("next_action", &RecoveryApproval::NextAction),
    JsonOmitEmpty("change_kind", &RecoveryApproval::ChangeKind),
    JsonOmitEmpty("change_rationale", &RecoveryApproval::ChangeRationale),
    JsonOmitEmpty("review_rationale", &RecoveryApproval::ReviewRationale),
    JsonOmitEmpty("plan_before", &RecoveryApproval::PlanBefore),
    JsonOmitEmpty("plan_after", &RecoveryApproval::PlanAfter),
    JsonOmitEmpty("can_grant_task", &RecoveryApproval::CanGrantTask),
    JsonOmitEmpty("task_grant_scope", &RecoveryApproval::TaskGrantScope));

constexpr auto kApprovalJson = JsonFields<Approval>(
    "Approval", JsonMember("id", &Approval::ID), JsonMember("tool", &Approval::Tool),
    JsonMember("subject", &Approval::Subject), JsonOmitEmpty("reason", &Approval::Reason),
    JsonOmitEmpty("fresh", &Approval::Fresh), JsonOmitEmpty("kind", &Approval::Kind),
    JsonMember("recovery", &Approval::Recovery, kRecoveryApprovalJson),
    JsonMember("write_access", &Approval::WriteAccess, kEventJson<WriteAccessApproval>));

constexpr auto kAskOptionJson =
    JsonFields<AskOption>("AskOption", JsonMember("label", &AskOption::Label),
                          JsonOmitEmpty("description", &AskOption::Description));

constexpr auto kAskQuestionJson = JsonFields<AskQuestion>(
    "AskQuestion", JsonMember("id", &AskQuestion::ID),
    JsonOmitEmpty("header", &AskQuestion::Header), JsonMember("prompt", &AskQuestion::Prompt),
    JsonOmitEmpty("kind", &AskQuestion::Kind),
    JsonOmitEmpty("placeholder", &AskQuestion::Placeholder),
    JsonMember("required", &AskQuestion::Required),
    JsonMember("options", &AskQuestion::Options, kAskOptionJson),
    JsonOmitEmpty("multi", &AskQuestion::Multi));

constexpr auto kAskJson = JsonFields<Ask>(
    "Ask", JsonMember("id", &Ask::ID), JsonMember("questions", &Ask::Questions, kAskQuestionJson));

constexpr auto kMcpInteractionJson = JsonFields<McpInteraction>(
    "MCPInteraction", JsonMember("id", &McpInteraction::ID),
    JsonMember("server", &McpInteraction::Server), JsonMember("mode", &McpInteraction::Mode),
    JsonMember("message", &McpInteraction::Message),
    JsonOmitEmpty("requestedSchema", &McpInteraction::RequestedSchema, kJsonRaw),
    JsonOmitEmpty("url", &McpInteraction::URL),
    JsonOmitEmpty("elicitationId", &McpInteraction::ElicitationId));

constexpr auto kCompactionJson = JsonFields<Compaction>(
    "Compaction", JsonOmitEmpty("trigger", &Compaction::Trigger),
    JsonOmitEmpty("messages", &Compaction::Messages),
    JsonOmitEmpty("summary", &Compaction::Summary), JsonOmitEmpty("archive", &Compaction::Archive));

constexpr auto kGuardianJson = JsonFields<Guardian>(
    "Guardian", JsonMember("id", &Guardian::ID), JsonMember("tool", &Guardian::Tool),
    JsonMember("subject", &Guardian::Subject), JsonMember("outcome", &Guardian::Outcome),
    JsonOmitEmpty("risk_level", &Guardian::RiskLevel),
    JsonOmitEmpty("user_authorization", &Guardian::UserAuthorization),
    JsonOmitEmpty("rationale", &Guardian::Rationale),
    JsonOmitEmpty("duration_ms", &Guardian::DurationMs),
    JsonMember("usage", &Guardian::Usage, kUsageJson));

constexpr auto kExtensionStatusJson =
    JsonFields<ExtensionStatus>("ExtensionStatus", JsonMember("label", &ExtensionStatus::Label),
                                JsonOmitEmpty("detail", &ExtensionStatus::Detail),
                                JsonOmitEmpty("severity", &ExtensionStatus::Severity),
                                JsonMember("progress", &ExtensionStatus::Progress));

constexpr auto kExtensionKeyValueJson =
    JsonFields<ExtensionKeyValue>("ExtensionKeyValue", JsonMember("key", &ExtensionKeyValue::Key),
                                  JsonMember("value", &ExtensionKeyValue::Value));

constexpr auto kExtensionActionRefJson = JsonFields<ExtensionActionRef>(
    "ExtensionActionRef", JsonMember("actionId", &ExtensionActionRef::ActionId),
    JsonMember("label", &ExtensionActionRef::Label));

constexpr auto kExtensionCardJson = JsonFields<ExtensionCard>(
    "ExtensionCard", JsonOmitEmpty("title", &ExtensionCard::Title),
    JsonOmitEmpty("markdown", &ExtensionCard::Markdown),
    JsonOmitEmpty("text", &ExtensionCard::Text),
    JsonOmitEmpty("fields", &ExtensionCard::Fields, kExtensionKeyValueJson),
    JsonMember("progress", &ExtensionCard::Progress),
    JsonOmitEmpty("actions", &ExtensionCard::Actions, kExtensionActionRefJson));

constexpr auto kExtensionFormFieldJson = JsonFields<ExtensionFormField>(
    "ExtensionFormField", JsonMember("key", &ExtensionFormField::Key),
    JsonOmitEmpty("label", &ExtensionFormField::Label),
    JsonOmitEmpty("kind", &ExtensionFormField::Kind),
    JsonOmitEmpty("options", &ExtensionFormField::Options),
    JsonOmitEmpty("default", &ExtensionFormField::Default, kJsonRaw),
    JsonOmitEmpty("required", &ExtensionFormField::Required));

constexpr auto kExtensionFormJson = JsonFields<ExtensionForm>(
    "ExtensionForm", JsonOmitEmpty("title", &ExtensionForm::Title),
    JsonOmitEmpty("message", &ExtensionForm::Message),
    JsonMember("fields", &ExtensionForm::Fields, kExtensionFormFieldJson));

constexpr auto kExtensionNotificationJson = JsonFields<ExtensionNotification>(
    "ExtensionNotification", JsonMember("title", &ExtensionNotification::Title),
    JsonOmitEmpty("body", &ExtensionNotification::Body),
    JsonOmitEmpty("severity", &ExtensionNotification::Severity));

constexpr auto kExtensionSurfaceJson = JsonFields<ExtensionSurface>(
    "ExtensionSurface", JsonMember("pluginId", &ExtensionSurface::PluginId),
    JsonMember("surfaceId", &ExtensionSurface::SurfaceId),
    JsonOmitEmpty("sessionId", &ExtensionSurface::SessionId),
    JsonOmitEmpty("generation", &ExtensionSurface::Generation),
    JsonMember("kind", &ExtensionSurface::Kind),
    JsonMember("status", &ExtensionSurface::Status, kExtensionStatusJson),
    JsonMember("card", &ExtensionSurface::Card, kExtensionCardJson),
    JsonMember("form", &ExtensionSurface::Form, kExtensionFormJson),
    JsonMember("notification", &ExtensionSurface::Notification, kExtensionNotificationJson));

constexpr auto kReceiptChangeJson =
    JsonFields<ReceiptChange>("ReceiptChange", JsonMember("path", &ReceiptChange::Path),
                              JsonMember("reviewed", &ReceiptChange::Reviewed));

constexpr auto kReceiptVerificationJson = JsonFields<ReceiptVerification>(
    "ReceiptVerification", JsonMember("command", &ReceiptVerification::Command),
    JsonMember("passed", &ReceiptVerification::Passed),
    JsonOmitEmpty("stale", &ReceiptVerification::Stale));

constexpr auto kReceiptGapJson =
    JsonFields<ReceiptGap>("ReceiptGap", JsonMember("kind", &ReceiptGap::Kind),
                           JsonOmitEmpty("detail", &ReceiptGap::Detail));

constexpr auto kCompletionReceiptJson = JsonFields<CompletionReceipt>(
    "CompletionReceipt", JsonMember("verdict", &CompletionReceipt::Verdict),
    JsonOmitEmpty("changes", &CompletionReceipt::Changes, kReceiptChangeJson),
    JsonOmitEmpty("verifications", &CompletionReceipt::Verifications, kReceiptVerificationJson),
    JsonOmitEmpty("gaps", &CompletionReceipt::Gaps, kReceiptGapJson),
    JsonOmitEmpty("risks", &CompletionReceipt::Risks));

constexpr auto kStreamAttemptJson = JsonFields<StreamAttempt>(
    "StreamAttempt", JsonMember("id", &StreamAttempt::ID),
    JsonMember("action", &StreamAttempt::Action), JsonOmitEmpty("attempt", &StreamAttempt::Attempt),
    JsonOmitEmpty("max", &StreamAttempt::Max), JsonOmitEmpty("reason", &StreamAttempt::Reason));

constexpr auto kWorkspaceChangedJson = JsonFields<WorkspaceChanged>(
    "WorkspaceChanged",
    JsonMember("revisions", &WorkspaceChanged::Revisions, kEventJson<WorkspaceRevision>),
    JsonMember("changes", &WorkspaceChanged::Changes, kEventJson<WorkspacePathChange>),
    JsonMember("allPaths", &WorkspaceChanged::AllPaths),
    JsonMember("source", &WorkspaceChanged::Source),
    JsonMember("watchState", &WorkspaceChanged::WatchState));

constexpr auto kCompletionSummaryJson = JsonFields<CompletionSummary>(
    "CompletionSummary", JsonMember("preset", &CompletionSummary::Preset),
    JsonMember("verdict", &CompletionSummary::Verdict),
    JsonMember("mutations", &CompletionSummary::Mutations),
    JsonMember("checks_passed", &CompletionSummary::ChecksPassed),
    JsonMember("checks_failed", &CompletionSummary::ChecksFailed),
    JsonMember("checks_suppressed", &CompletionSummary::ChecksSuppressed),
    JsonMember("review", &CompletionSummary::Review),
    JsonOmitEmpty("gap_kinds", &CompletionSummary::GapKinds),
    JsonMember("constraint_degraded", &CompletionSummary::ConstraintDegraded),
    JsonOmitEmpty("floor", &CompletionSummary::Floor),
    JsonMember("attention", &CompletionSummary::Attention));

constexpr auto kProtocolRecoveryJson = JsonFields<ProtocolRecoveryAction>(
    "ProtocolRecoveryAction", JsonMember("id", &ProtocolRecoveryAction::Id));

constexpr auto kEventFieldsJson = JsonFields<Event>(
    "Event", JsonMember("kind", &Event::Kind), JsonOmitEmpty("turnId", &Event::TurnId),
    JsonOmitEmpty("seq", &Event::Seq), JsonOmitEmpty("status", &Event::Status),
    JsonOmitEmpty("text", &Event::Text), JsonOmitEmpty("detail", &Event::Detail),
    JsonOmitEmpty("code", &Event::Code), JsonOmitEmpty("reasoning", &Event::Reasoning),
    JsonOmitEmpty("memoryCitations", &Event::MemoryCitations, kMemoryCitationJson),
    JsonOmitEmpty("level", &Event::Level), JsonMember("tool", &Event::Tool, kToolJson),
    JsonMember("usage", &Event::Usage, kUsageJson),
    JsonMember("approval", &Event::Approval, kApprovalJson),
    JsonMember("ask", &Event::Ask, kAskJson),
    JsonMember("mcpInteraction", &Event::McpInteraction, kMcpInteractionJson),
    JsonMember("compaction", &Event::Compaction, kCompactionJson),
    JsonMember("maintenance", &Event::Maintenance, kEventJson<ContextMaintenance>),
    JsonMember("guardian", &Event::Guardian, kGuardianJson),
    JsonMember("decisionReceipt", &Event::DecisionReceipt, kDecisionReceiptJson),
    JsonMember("extension", &Event::Extension, kExtensionSurfaceJson),
    JsonOmitEmpty("err", &Event::Err), JsonOmitEmpty("outcome", &Event::Outcome),
    JsonMember("readiness", &Event::Readiness, kEventJson<FinalReadiness>),
    JsonMember("protocolRecovery", &Event::ProtocolRecovery, kProtocolRecoveryJson),
    JsonMember("diagnostic", &Event::Diagnostic, kDiagnosticJson),
    JsonMember("receipt", &Event::Receipt, kCompletionReceiptJson),
    JsonMember("checkpointTurn", &Event::CheckpointTurn),
    JsonMember("recovery", &Event::Recovery, kEventJson<RecoveryStatus>),
    JsonOmitEmpty("retryAttempt", &Event::RetryAttempt),
    JsonOmitEmpty("retryMax", &Event::RetryMax), JsonOmitEmpty("retryScope", &Event::RetryScope),
    JsonMember("streamAttempt", &Event::StreamAttempt, kStreamAttemptJson),
    JsonOmitEmpty("itemId", &Event::ItemId), JsonOmitEmpty("promptKind", &Event::PromptKind),
    JsonOmitEmpty("sessionPath", &Event::SessionPath),
    JsonOmitEmpty("sessionCurrent", &Event::SessionCurrent),
    JsonOmitEmpty("sessionReset", &Event::SessionReset),
    JsonMember("workspace", &Event::Workspace, kWorkspaceChangedJson),
    JsonOmitEmpty("phase", &Event::Phase),
    JsonMember("completion", &Event::Completion, kCompletionSummaryJson));

}  // namespace

void WriteUsage(JsonWriter& w, const Usage& usage) { base::WriteJsonFields(w, usage, kUsageJson); }

void WriteTool(JsonWriter& w, const Tool& tool) { base::WriteJsonFields(w, tool, kToolJson); }

void WriteEvent(JsonWriter& w, const Event& event) {
  base::WriteJsonFields(w, event, kEventFieldsJson);
}

base::Result<std::string> MarshalEvent(const Event& event) {
  JsonWriter w;
  WriteEvent(w, event);
  base::Result<std::string> out = w.Finish();
  if (!out) return base::Fail(base::Wrap(out.error(), "eventwire: encode event"));
  return out;
}

base::Result<Event> ReadEvent(const json& value) {
  return base::ReadJsonRecord(value, kEventFieldsJson, event::kEventJsonRules);
}

base::Result<Event> UnmarshalEvent(std::string_view text) {
  base::Result<json> parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "eventwire: decode event"));
  base::Result<Event> out = ReadEvent(*parsed);
  if (!out) return base::Fail(base::Wrap(out.error(), "eventwire: decode event"));
  return out;
}

}  // namespace quillmar::eventwire
