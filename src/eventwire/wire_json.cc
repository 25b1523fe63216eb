#include "eventwire/wire_json.h"

#include "billing/quote_json.h"
#include "event/payload_json.h"
#include "event/record_reader.h"
#include "transcript/failure_diagnostic.h"

namespace quillmar::eventwire {
namespace {

using base::JsonWriter;
using event::RecordReader;
using nlohmann::json;

// ---- writing -----------------------------------------------------------------

template <class T, class WriteFn>
void OptionalField(JsonWriter& w, std::string_view key, const std::optional<T>& value,
                   WriteFn write) {
  if (!value) return;
  w.Key(key);
  write(w, *value);
}

template <class T, class WriteFn>
void ListField(JsonWriter& w, std::string_view key, const std::vector<T>& values, WriteFn write) {
  w.Key(key);
  w.BeginArray();
  for (const T& value : values) write(w, value);
  w.EndArray();
}

template <class T, class WriteFn>
void ListFieldOmitEmpty(JsonWriter& w, std::string_view key, const std::vector<T>& values,
                        WriteFn write) {
  if (values.empty()) return;
  ListField(w, key, values, write);
}

void WriteDiagnostic(JsonWriter& w, const FailureDiagnostic& d) {
  base::Result<std::string> text = transcript::MarshalFailureDiagnostic(d);
  // The diagnostic's own encoder fails on nothing a diagnostic can hold; a
  // failure still leaves a valid document, with the error kept by Raw.
  w.Raw(text ? std::string_view(*text) : std::string_view("{"));
}

void WriteProfile(JsonWriter& w, const Profile& p) {
  w.BeginObject();
  w.FieldOmitEmpty("model", p.Model);
  w.FieldOmitEmpty("effort", p.Effort);
  w.EndObject();
}

void WriteSection(JsonWriter& w, const SessionContextSectionDiagnostics& s) {
  w.BeginObject();
  w.FieldOmitEmpty("digest", s.Digest);
  w.FieldOmitEmpty("chars", s.Chars);
  w.EndObject();
}

void WriteSessionContext(JsonWriter& w, const SessionContextDiagnostics& s) {
  w.BeginObject();
  w.Field("version", s.Version);
  w.Field("digest", s.Digest);
  w.Field("targetRole", s.TargetRole);
  w.FieldOmitEmpty("reasons", s.Reasons);
  w.Key("environment");
  WriteSection(w, s.Environment);
  w.Key("workspace");
  WriteSection(w, s.Workspace);
  w.Key("backgroundMemory");
  WriteSection(w, s.BackgroundMemory);
  w.Key("skillsCatalog");
  WriteSection(w, s.SkillsCatalog);
  w.EndObject();
}

void WriteCacheDiagnostics(JsonWriter& w, const CacheDiagnostics& c) {
  w.BeginObject();
  w.Field("prefixHash", c.PrefixHash);
  w.Field("prefixChanged", c.PrefixChanged);
  w.FieldOmitEmpty("prefixChangeReasons", c.PrefixChangeReasons);
  w.Field("systemHash", c.SystemHash);
  w.Field("toolsHash", c.ToolsHash);
  w.Field("logRewriteVersion", c.LogRewriteVersion);
  w.Field("toolSchemaTokens", c.ToolSchemaTokens);
  w.Field("cacheMissTokens", c.CacheMissTokens);
  w.Field("cacheHitTokens", c.CacheHitTokens);
  OptionalField(w, "sessionContext", c.SessionContext, WriteSessionContext);
  w.EndObject();
}

void WriteMoney(JsonWriter& w, const billing::Money& m) { w.Value(billing::ToJson(m)); }

void WriteRecoveryApproval(JsonWriter& w, const RecoveryApproval& r) {
  w.BeginObject();
  w.FieldOmitEmpty("source_agent", r.SourceAgent);
  w.FieldOmitEmpty("failed_tool", r.FailedTool);
  w.FieldOmitEmpty("failed_summary", r.FailedSummary);
  w.FieldOmitEmpty("diagnosis", r.Diagnosis);
  w.FieldOmitEmpty("next_tool", r.NextTool);
  w.FieldOmitEmpty("next_action", r.NextAction);
  w.FieldOmitEmpty("change_kind", r.ChangeKind);
  w.FieldOmitEmpty("change_rationale", r.ChangeRationale);
  w.FieldOmitEmpty("review_rationale", r.ReviewRationale);
  w.FieldOmitEmpty("plan_before", r.PlanBefore);
  w.FieldOmitEmpty("plan_after", r.PlanAfter);
  w.FieldOmitEmpty("can_grant_task", r.CanGrantTask);
  w.FieldOmitEmpty("task_grant_scope", r.TaskGrantScope);
  w.EndObject();
}

void WriteApproval(JsonWriter& w, const Approval& a) {
  w.BeginObject();
  w.Field("id", a.ID);
  w.Field("tool", a.Tool);
  w.Field("subject", a.Subject);
  w.FieldOmitEmpty("reason", a.Reason);
  w.FieldOmitEmpty("fresh", a.Fresh);
  w.FieldOmitEmpty("kind", a.Kind);
  OptionalField(w, "recovery", a.Recovery, WriteRecoveryApproval);
  OptionalField(w, "write_access", a.WriteAccess,
                [](JsonWriter& w2, const WriteAccessApproval& v) { event::WriteJson(w2, v); });
  w.EndObject();
}

void WriteAskOption(JsonWriter& w, const AskOption& o) {
  w.BeginObject();
  w.Field("label", o.Label);
  w.FieldOmitEmpty("description", o.Description);
  w.EndObject();
}

void WriteAskQuestion(JsonWriter& w, const AskQuestion& q) {
  w.BeginObject();
  w.Field("id", q.ID);
  w.FieldOmitEmpty("header", q.Header);
  w.Field("prompt", q.Prompt);
  w.FieldOmitEmpty("kind", q.Kind);
  w.FieldOmitEmpty("placeholder", q.Placeholder);
  w.Field("required", q.Required);
  ListField(w, "options", q.Options, WriteAskOption);
  w.FieldOmitEmpty("multi", q.Multi);
  w.EndObject();
}

void WriteAsk(JsonWriter& w, const Ask& a) {
  w.BeginObject();
  w.Field("id", a.ID);
  ListField(w, "questions", a.Questions, WriteAskQuestion);
  w.EndObject();
}

void WriteMCPInteraction(JsonWriter& w, const MCPInteraction& m) {
  w.BeginObject();
  w.Field("id", m.ID);
  w.Field("server", m.Server);
  w.Field("mode", m.Mode);
  w.Field("message", m.Message);
  w.RawFieldOmitEmpty("requestedSchema", m.RequestedSchema);
  w.FieldOmitEmpty("url", m.URL);
  w.FieldOmitEmpty("elicitationId", m.ElicitationID);
  w.EndObject();
}

void WriteCompaction(JsonWriter& w, const Compaction& c) {
  w.BeginObject();
  w.FieldOmitEmpty("trigger", c.Trigger);
  w.FieldOmitEmpty("messages", c.Messages);
  w.FieldOmitEmpty("summary", c.Summary);
  w.FieldOmitEmpty("archive", c.Archive);
  w.EndObject();
}

void WriteGuardian(JsonWriter& w, const Guardian& g) {
  w.BeginObject();
  w.Field("id", g.ID);
  w.Field("tool", g.Tool);
  w.Field("subject", g.Subject);
  w.Field("outcome", g.Outcome);
  w.FieldOmitEmpty("risk_level", g.RiskLevel);
  w.FieldOmitEmpty("user_authorization", g.UserAuthorization);
  w.FieldOmitEmpty("rationale", g.Rationale);
  w.FieldOmitEmpty("duration_ms", g.DurationMs);
  OptionalField(w, "usage", g.Usage, WriteUsage);
  w.EndObject();
}

void WriteDecisionReceipt(JsonWriter& w, const DecisionReceipt& d) {
  w.BeginObject();
  w.Field("id", d.ID);
  w.Field("kind", d.Kind);
  w.FieldOmitEmpty("tool", d.Tool);
  w.FieldOmitEmpty("subject", d.Subject);
  w.Field("outcome", d.Outcome);
  w.EndObject();
}

void WriteProgress(JsonWriter& w, const std::optional<double>& progress) {
  if (progress) w.Field("progress", *progress);
}

void WriteExtensionStatus(JsonWriter& w, const ExtensionStatus& s) {
  w.BeginObject();
  w.Field("label", s.Label);
  w.FieldOmitEmpty("detail", s.Detail);
  w.FieldOmitEmpty("severity", s.Severity);
  WriteProgress(w, s.Progress);
  w.EndObject();
}

void WriteExtensionCard(JsonWriter& w, const ExtensionCard& c) {
  w.BeginObject();
  w.FieldOmitEmpty("title", c.Title);
  w.FieldOmitEmpty("markdown", c.Markdown);
  w.FieldOmitEmpty("text", c.Text);
  ListFieldOmitEmpty(w, "fields", c.Fields, [](JsonWriter& w2, const ExtensionKeyValue& kv) {
    w2.BeginObject();
    w2.Field("key", kv.Key);
    w2.Field("value", kv.Value);
    w2.EndObject();
  });
  WriteProgress(w, c.Progress);
  ListFieldOmitEmpty(w, "actions", c.Actions, [](JsonWriter& w2, const ExtensionActionRef& a) {
    w2.BeginObject();
    w2.Field("actionId", a.ActionID);
    w2.Field("label", a.Label);
    w2.EndObject();
  });
  w.EndObject();
}

void WriteExtensionFormField(JsonWriter& w, const ExtensionFormField& f) {
  w.BeginObject();
  w.Field("key", f.Key);
  w.FieldOmitEmpty("label", f.Label);
  w.FieldOmitEmpty("kind", f.Kind);
  w.FieldOmitEmpty("options", f.Options);
  w.RawFieldOmitEmpty("default", f.Default);
  w.FieldOmitEmpty("required", f.Required);
  w.EndObject();
}

void WriteExtensionForm(JsonWriter& w, const ExtensionForm& f) {
  w.BeginObject();
  w.FieldOmitEmpty("title", f.Title);
  w.FieldOmitEmpty("message", f.Message);
  ListField(w, "fields", f.Fields, WriteExtensionFormField);
  w.EndObject();
}

void WriteExtensionNotification(JsonWriter& w, const ExtensionNotification& n) {
  w.BeginObject();
  w.Field("title", n.Title);
  w.FieldOmitEmpty("body", n.Body);
  w.FieldOmitEmpty("severity", n.Severity);
  w.EndObject();
}

void WriteExtensionSurface(JsonWriter& w, const ExtensionSurface& s) {
  w.BeginObject();
  w.Field("pluginId", s.PluginID);
  w.Field("surfaceId", s.SurfaceID);
  w.FieldOmitEmpty("sessionId", s.SessionID);
  w.FieldOmitEmpty("generation", s.Generation);
  w.Field("kind", s.Kind);
  OptionalField(w, "status", s.Status, WriteExtensionStatus);
  OptionalField(w, "card", s.Card, WriteExtensionCard);
  OptionalField(w, "form", s.Form, WriteExtensionForm);
  OptionalField(w, "notification", s.Notification, WriteExtensionNotification);
  w.EndObject();
}

void WriteReceipt(JsonWriter& w, const CompletionReceipt& r) {
  w.BeginObject();
  w.Field("verdict", r.Verdict);
  ListFieldOmitEmpty(w, "changes", r.Changes, [](JsonWriter& w2, const ReceiptChange& c) {
    w2.BeginObject();
    w2.Field("path", c.Path);
    w2.Field("reviewed", c.Reviewed);
    w2.EndObject();
  });
  ListFieldOmitEmpty(w, "verifications", r.Verifications,
                     [](JsonWriter& w2, const ReceiptVerification& v) {
                       w2.BeginObject();
                       w2.Field("command", v.Command);
                       w2.Field("passed", v.Passed);
                       w2.FieldOmitEmpty("stale", v.Stale);
                       w2.EndObject();
                     });
  ListFieldOmitEmpty(w, "gaps", r.Gaps, [](JsonWriter& w2, const ReceiptGap& g) {
    w2.BeginObject();
    w2.Field("kind", g.Kind);
    w2.FieldOmitEmpty("detail", g.Detail);
    w2.EndObject();
  });
  w.FieldOmitEmpty("risks", r.Risks);
  w.EndObject();
}

void WriteStreamAttempt(JsonWriter& w, const StreamAttempt& a) {
  w.BeginObject();
  w.Field("id", a.ID);
  w.Field("action", a.Action);
  w.FieldOmitEmpty("attempt", a.Attempt);
  w.FieldOmitEmpty("max", a.Max);
  w.FieldOmitEmpty("reason", a.Reason);
  w.EndObject();
}

void WriteWorkspaceChanged(JsonWriter& w, const WorkspaceChanged& c) {
  w.BeginObject();
  w.Key("revisions");
  event::WriteJson(w, c.Revisions);
  ListField(w, "changes", c.Changes,
            [](JsonWriter& w2, const WorkspacePathChange& p) { event::WriteJson(w2, p); });
  w.Field("allPaths", c.AllPaths);
  w.Field("source", c.Source);
  w.Field("watchState", c.WatchState);
  w.EndObject();
}

void WriteMemoryCitation(JsonWriter& w, const MemoryCitation& m) {
  w.BeginObject();
  w.FieldOmitEmpty("id", m.ID);
  w.Field("source", m.Source);
  w.FieldOmitEmpty("lineStart", m.LineStart);
  w.FieldOmitEmpty("lineEnd", m.LineEnd);
  w.FieldOmitEmpty("note", m.Note);
  w.FieldOmitEmpty("kind", m.Kind);
  w.EndObject();
}

void WriteCompletionSummary(JsonWriter& w, const CompletionSummary& c) {
  w.BeginObject();
  w.Field("preset", c.Preset);
  w.Field("verdict", c.Verdict);
  w.Field("mutations", c.Mutations);
  w.Field("checks_passed", c.ChecksPassed);
  w.Field("checks_failed", c.ChecksFailed);
  w.Field("checks_suppressed", c.ChecksSuppressed);
  w.Field("review", c.Review);
  w.FieldOmitEmpty("gap_kinds", c.GapKinds);
  w.Field("constraint_degraded", c.ConstraintDegraded);
  w.FieldOmitEmpty("floor", c.Floor);
  w.Field("attention", c.Attention);
  w.EndObject();
}

void WriteProtocolRecovery(JsonWriter& w, const ProtocolRecoveryAction& a) {
  w.BeginObject();
  w.Field("id", a.ID);
  w.EndObject();
}

template <class T>
auto EventWriter() {
  return [](JsonWriter& w, const T& value) { event::WriteJson(w, value); };
}

// ---- reading -----------------------------------------------------------------

// Declared together so that the reader templates find every overload.
base::Error Read(const json& v, Profile& out);
base::Error Read(const json& v, FailureDiagnostic& out);
base::Error Read(const json& v, SessionContextSectionDiagnostics& out);
base::Error Read(const json& v, SessionContextDiagnostics& out);
base::Error Read(const json& v, CacheDiagnostics& out);
base::Error Read(const json& v, billing::CostQuote& out);
base::Error Read(const json& v, billing::Money& out);
base::Error Read(const json& v, Usage& out);
base::Error Read(const json& v, Tool& out);
base::Error Read(const json& v, RecoveryApproval& out);
base::Error Read(const json& v, Approval& out);
base::Error Read(const json& v, AskOption& out);
base::Error Read(const json& v, AskQuestion& out);
base::Error Read(const json& v, Ask& out);
base::Error Read(const json& v, MCPInteraction& out);
base::Error Read(const json& v, Compaction& out);
base::Error Read(const json& v, Guardian& out);
base::Error Read(const json& v, DecisionReceipt& out);
base::Error Read(const json& v, ExtensionStatus& out);
base::Error Read(const json& v, ExtensionKeyValue& out);
base::Error Read(const json& v, ExtensionActionRef& out);
base::Error Read(const json& v, ExtensionCard& out);
base::Error Read(const json& v, ExtensionFormField& out);
base::Error Read(const json& v, ExtensionForm& out);
base::Error Read(const json& v, ExtensionNotification& out);
base::Error Read(const json& v, ExtensionSurface& out);
base::Error Read(const json& v, ReceiptChange& out);
base::Error Read(const json& v, ReceiptVerification& out);
base::Error Read(const json& v, ReceiptGap& out);
base::Error Read(const json& v, CompletionReceipt& out);
base::Error Read(const json& v, StreamAttempt& out);
base::Error Read(const json& v, WorkspaceChanged& out);
base::Error Read(const json& v, MemoryCitation& out);
base::Error Read(const json& v, CompletionSummary& out);
base::Error Read(const json& v, ProtocolRecoveryAction& out);

base::Error Read(const json& v, Profile& out) {
  RecordReader r(v, "Profile");
  r.Str("model", out.Model);
  r.Str("effort", out.Effort);
  return r.error();
}

base::Error Read(const json& v, FailureDiagnostic& out) {
  base::Result<std::string> text = base::EncodeJson(v);
  if (!text) return base::Wrap(text.error(), "FailureDiagnostic");
  base::Result<FailureDiagnostic> d = transcript::UnmarshalFailureDiagnostic(*text);
  if (!d) return d.error();
  out = std::move(*d);
  return {};
}

base::Error Read(const json& v, SessionContextSectionDiagnostics& out) {
  RecordReader r(v, "SessionContextSectionDiagnostics");
  r.Str("digest", out.Digest);
  r.Int("chars", out.Chars);
  return r.error();
}

template <class T>
auto Reader() {
  return [](const json& v, T& out) { return Read(v, out); };
}

template <class T>
auto EventReader() {
  return [](const json& v, T& out) { return event::ReadJson(v, out); };
}

base::Error Read(const json& v, SessionContextDiagnostics& out) {
  RecordReader r(v, "SessionContextDiagnostics");
  r.Int("version", out.Version);
  r.Str("digest", out.Digest);
  r.Str("targetRole", out.TargetRole);
  r.Strings("reasons", out.Reasons);
  r.Object("environment", out.Environment, Reader<SessionContextSectionDiagnostics>());
  r.Object("workspace", out.Workspace, Reader<SessionContextSectionDiagnostics>());
  r.Object("backgroundMemory", out.BackgroundMemory, Reader<SessionContextSectionDiagnostics>());
  r.Object("skillsCatalog", out.SkillsCatalog, Reader<SessionContextSectionDiagnostics>());
  return r.error();
}

base::Error Read(const json& v, CacheDiagnostics& out) {
  RecordReader r(v, "CacheDiagnostics");
  r.Str("prefixHash", out.PrefixHash);
  r.Bool("prefixChanged", out.PrefixChanged);
  r.Strings("prefixChangeReasons", out.PrefixChangeReasons);
  r.Str("systemHash", out.SystemHash);
  r.Str("toolsHash", out.ToolsHash);
  r.Int("logRewriteVersion", out.LogRewriteVersion);
  r.Int("toolSchemaTokens", out.ToolSchemaTokens);
  r.Int("cacheMissTokens", out.CacheMissTokens);
  r.Int("cacheHitTokens", out.CacheHitTokens);
  r.Optional("sessionContext", out.SessionContext, Reader<SessionContextDiagnostics>());
  return r.error();
}

base::Error Read(const json& v, billing::CostQuote& out) {
  base::Result<billing::CostQuote> quote = billing::CostQuoteFromJson(v);
  if (!quote) return quote.error();
  out = std::move(*quote);
  return {};
}

base::Error Read(const json& v, billing::Money& out) {
  base::Result<billing::Money> money = billing::MoneyFromJson(v);
  if (!money) return money.error();
  out = std::move(*money);
  return {};
}

base::Error Read(const json& v, Usage& out) {
  RecordReader r(v, "Usage");
  r.Int("promptTokens", out.PromptTokens);
  r.Int("completionTokens", out.CompletionTokens);
  r.Int("totalTokens", out.TotalTokens);
  r.Int("cacheHitTokens", out.CacheHitTokens);
  r.Int("cacheMissTokens", out.CacheMissTokens);
  r.Int("reasoningTokens", out.ReasoningTokens);
  r.Bool("estimated", out.Estimated);
  r.Str("source", out.Source);
  r.Optional("cacheDiagnostics", out.CacheDiagnostics, Reader<CacheDiagnostics>());
  r.Int("sessionCacheHitTokens", out.SessionCacheHitTokens);
  r.Int("sessionCacheMissTokens", out.SessionCacheMissTokens);
  r.Int("contextPromptTokens", out.ContextPromptTokens);
  r.Int("contextCompletionTokens", out.ContextCompletionTokens);
  r.Int("contextReasoningTokens", out.ContextReasoningTokens);
  r.Int("contextCacheHitTokens", out.ContextCacheHitTokens);
  r.Int("contextCacheMissTokens", out.ContextCacheMissTokens);
  r.Double("cost", out.Cost);
  r.Str("currency", out.Currency);
  r.Str("currencyCode", out.CurrencyCode);
  r.Double("costUsd", out.CostUsd);
  r.Optional("costQuote", out.CostQuote, Reader<billing::CostQuote>());
  r.Bool("costComplete", out.CostComplete);
  r.Bool("displayComplete", out.DisplayComplete);
  r.Str("displayStatus", out.DisplayStatus);
  r.Str("aggregateMode", out.AggregateMode);
  r.List("originalTotals", out.OriginalTotals, Reader<billing::Money>());
  return r.error();
}

base::Error Read(const json& v, Tool& out) {
  RecordReader r(v, "Tool");
  r.Str("id", out.ID);
  r.Str("name", out.Name);
  r.Str("args", out.Args);
  r.Str("resolvedName", out.ResolvedName);
  r.Str("capabilityId", out.CapabilityID);
  r.Str("output", out.Output);
  r.Str("err", out.Err);
  r.Bool("readOnly", out.ReadOnly);
  r.Bool("truncated", out.Truncated);
  r.Int("durationMs", out.DurationMs);
  r.Int("startedAt", out.StartedAt);
  r.Int("endedAt", out.EndedAt);
  r.Bool("partial", out.Partial);
  r.Int("argChars", out.ArgChars);
  r.Bool("refreshed", out.Refreshed);
  r.Str("parentId", out.ParentID);
  r.Str("attemptId", out.AttemptID);
  r.Str("subagentRef", out.SubagentRef);
  r.Str("subagentStatus", out.SubagentStatus);
  r.Str("subagentErrorCode", out.SubagentErrorCode);
  r.Bool("subagentRetryable", out.SubagentRetryable);
  r.Str("diff", out.Diff);
  r.Int("added", out.Added);
  r.Int("removed", out.Removed);
  r.Optional("profile", out.Profile, Reader<Profile>());
  r.Optional("execution", out.Execution, EventReader<ShellExecution>());
  r.Optional("diagnostic", out.Diagnostic, Reader<FailureDiagnostic>());
  return r.error();
}

base::Error Read(const json& v, RecoveryApproval& out) {
  RecordReader r(v, "RecoveryApproval");
  r.Str("source_agent", out.SourceAgent);
  r.Str("failed_tool", out.FailedTool);
  r.Str("failed_summary", out.FailedSummary);
  r.Str("diagnosis", out.Diagnosis);
  r.Str("next_tool", out.NextTool);
  r.Str("next_action", out.NextAction);
  r.Str("change_kind", out.ChangeKind);
  r.Str("change_rationale", out.ChangeRationale);
  r.Str("review_rationale", out.ReviewRationale);
  r.Str("plan_before", out.PlanBefore);
  r.Str("plan_after", out.PlanAfter);
  r.Bool("can_grant_task", out.CanGrantTask);
  r.Str("task_grant_scope", out.TaskGrantScope);
  return r.error();
}

base::Error Read(const json& v, Approval& out) {
  RecordReader r(v, "Approval");
  r.Str("id", out.ID);
  r.Str("tool", out.Tool);
  r.Str("subject", out.Subject);
  r.Str("reason", out.Reason);
  r.Bool("fresh", out.Fresh);
  r.Str("kind", out.Kind);
  r.Optional("recovery", out.Recovery, Reader<RecoveryApproval>());
  r.Optional("write_access", out.WriteAccess, EventReader<WriteAccessApproval>());
  return r.error();
}

base::Error Read(const json& v, AskOption& out) {
  RecordReader r(v, "AskOption");
  r.Str("label", out.Label);
  r.Str("description", out.Description);
  return r.error();
}

base::Error Read(const json& v, AskQuestion& out) {
  RecordReader r(v, "AskQuestion");
  r.Str("id", out.ID);
  r.Str("header", out.Header);
  r.Str("prompt", out.Prompt);
  r.Str("kind", out.Kind);
  r.Str("placeholder", out.Placeholder);
  r.Bool("required", out.Required);
  r.List("options", out.Options, Reader<AskOption>());
  r.Bool("multi", out.Multi);
  return r.error();
}

base::Error Read(const json& v, Ask& out) {
  RecordReader r(v, "Ask");
  r.Str("id", out.ID);
  r.List("questions", out.Questions, Reader<AskQuestion>());
  return r.error();
}

base::Error Read(const json& v, MCPInteraction& out) {
  RecordReader r(v, "MCPInteraction");
  r.Str("id", out.ID);
  r.Str("server", out.Server);
  r.Str("mode", out.Mode);
  r.Str("message", out.Message);
  r.Raw("requestedSchema", out.RequestedSchema);
  r.Str("url", out.URL);
  r.Str("elicitationId", out.ElicitationID);
  return r.error();
}

base::Error Read(const json& v, Compaction& out) {
  RecordReader r(v, "Compaction");
  r.Str("trigger", out.Trigger);
  r.Int("messages", out.Messages);
  r.Str("summary", out.Summary);
  r.Str("archive", out.Archive);
  return r.error();
}

base::Error Read(const json& v, Guardian& out) {
  RecordReader r(v, "Guardian");
  r.Str("id", out.ID);
  r.Str("tool", out.Tool);
  r.Str("subject", out.Subject);
  r.Str("outcome", out.Outcome);
  r.Str("risk_level", out.RiskLevel);
  r.Str("user_authorization", out.UserAuthorization);
  r.Str("rationale", out.Rationale);
  r.Int("duration_ms", out.DurationMs);
  r.Optional("usage", out.Usage, Reader<Usage>());
  return r.error();
}

base::Error Read(const json& v, DecisionReceipt& out) {
  RecordReader r(v, "DecisionReceipt");
  r.Str("id", out.ID);
  r.Str("kind", out.Kind);
  r.Str("tool", out.Tool);
  r.Str("subject", out.Subject);
  r.Str("outcome", out.Outcome);
  return r.error();
}

base::Error Read(const json& v, ExtensionStatus& out) {
  RecordReader r(v, "ExtensionStatus");
  r.Str("label", out.Label);
  r.Str("detail", out.Detail);
  r.Str("severity", out.Severity);
  r.OptDouble("progress", out.Progress);
  return r.error();
}

base::Error Read(const json& v, ExtensionKeyValue& out) {
  RecordReader r(v, "ExtensionKeyValue");
  r.Str("key", out.Key);
  r.Str("value", out.Value);
  return r.error();
}

base::Error Read(const json& v, ExtensionActionRef& out) {
  RecordReader r(v, "ExtensionActionRef");
  r.Str("actionId", out.ActionID);
  r.Str("label", out.Label);
  return r.error();
}

base::Error Read(const json& v, ExtensionCard& out) {
  RecordReader r(v, "ExtensionCard");
  r.Str("title", out.Title);
  r.Str("markdown", out.Markdown);
  r.Str("text", out.Text);
  r.List("fields", out.Fields, Reader<ExtensionKeyValue>());
  r.OptDouble("progress", out.Progress);
  r.List("actions", out.Actions, Reader<ExtensionActionRef>());
  return r.error();
}

base::Error Read(const json& v, ExtensionFormField& out) {
  RecordReader r(v, "ExtensionFormField");
  r.Str("key", out.Key);
  r.Str("label", out.Label);
  r.Str("kind", out.Kind);
  r.Strings("options", out.Options);
  r.Raw("default", out.Default);
  r.Bool("required", out.Required);
  return r.error();
}

base::Error Read(const json& v, ExtensionForm& out) {
  RecordReader r(v, "ExtensionForm");
  r.Str("title", out.Title);
  r.Str("message", out.Message);
  r.List("fields", out.Fields, Reader<ExtensionFormField>());
  return r.error();
}

base::Error Read(const json& v, ExtensionNotification& out) {
  RecordReader r(v, "ExtensionNotification");
  r.Str("title", out.Title);
  r.Str("body", out.Body);
  r.Str("severity", out.Severity);
  return r.error();
}

base::Error Read(const json& v, ExtensionSurface& out) {
  RecordReader r(v, "ExtensionSurface");
  r.Str("pluginId", out.PluginID);
  r.Str("surfaceId", out.SurfaceID);
  r.Str("sessionId", out.SessionID);
  r.Uint("generation", out.Generation);
  r.Str("kind", out.Kind);
  r.Optional("status", out.Status, Reader<ExtensionStatus>());
  r.Optional("card", out.Card, Reader<ExtensionCard>());
  r.Optional("form", out.Form, Reader<ExtensionForm>());
  r.Optional("notification", out.Notification, Reader<ExtensionNotification>());
  return r.error();
}

base::Error Read(const json& v, ReceiptChange& out) {
  RecordReader r(v, "ReceiptChange");
  r.Str("path", out.Path);
  r.Bool("reviewed", out.Reviewed);
  return r.error();
}

base::Error Read(const json& v, ReceiptVerification& out) {
  RecordReader r(v, "ReceiptVerification");
  r.Str("command", out.Command);
  r.Bool("passed", out.Passed);
  r.Bool("stale", out.Stale);
  return r.error();
}

base::Error Read(const json& v, ReceiptGap& out) {
  RecordReader r(v, "ReceiptGap");
  r.Str("kind", out.Kind);
  r.Str("detail", out.Detail);
  return r.error();
}

base::Error Read(const json& v, CompletionReceipt& out) {
  RecordReader r(v, "CompletionReceipt");
  r.Str("verdict", out.Verdict);
  r.List("changes", out.Changes, Reader<ReceiptChange>());
  r.List("verifications", out.Verifications, Reader<ReceiptVerification>());
  r.List("gaps", out.Gaps, Reader<ReceiptGap>());
  r.Strings("risks", out.Risks);
  return r.error();
}

base::Error Read(const json& v, StreamAttempt& out) {
  RecordReader r(v, "StreamAttempt");
  r.Str("id", out.ID);
  r.Str("action", out.Action);
  r.Int("attempt", out.Attempt);
  r.Int("max", out.Max);
  r.Str("reason", out.Reason);
  return r.error();
}

base::Error Read(const json& v, WorkspaceChanged& out) {
  RecordReader r(v, "WorkspaceChanged");
  r.Object("revisions", out.Revisions, EventReader<WorkspaceRevision>());
  r.List("changes", out.Changes, EventReader<WorkspacePathChange>());
  r.Bool("allPaths", out.AllPaths);
  r.Str("source", out.Source);
  r.Str("watchState", out.WatchState);
  return r.error();
}

base::Error Read(const json& v, MemoryCitation& out) {
  RecordReader r(v, "MemoryCitation");
  r.Str("id", out.ID);
  r.Str("source", out.Source);
  r.Int("lineStart", out.LineStart);
  r.Int("lineEnd", out.LineEnd);
  r.Str("note", out.Note);
  r.Str("kind", out.Kind);
  return r.error();
}

base::Error Read(const json& v, CompletionSummary& out) {
  RecordReader r(v, "CompletionSummary");
  r.Str("preset", out.Preset);
  r.Str("verdict", out.Verdict);
  r.Int("mutations", out.Mutations);
  r.Int("checks_passed", out.ChecksPassed);
  r.Int("checks_failed", out.ChecksFailed);
  r.Int("checks_suppressed", out.ChecksSuppressed);
  r.Str("review", out.Review);
  r.Strings("gap_kinds", out.GapKinds);
  r.Bool("constraint_degraded", out.ConstraintDegraded);
  r.Str("floor", out.Floor);
  r.Bool("attention", out.Attention);
  return r.error();
}

base::Error Read(const json& v, ProtocolRecoveryAction& out) {
  RecordReader r(v, "ProtocolRecoveryAction");
  r.Str("id", out.ID);
  return r.error();
}

}  // namespace

void WriteUsage(JsonWriter& w, const Usage& u) {
  w.BeginObject();
  w.Field("promptTokens", u.PromptTokens);
  w.Field("completionTokens", u.CompletionTokens);
  w.Field("totalTokens", u.TotalTokens);
  w.Field("cacheHitTokens", u.CacheHitTokens);
  w.Field("cacheMissTokens", u.CacheMissTokens);
  w.FieldOmitEmpty("reasoningTokens", u.ReasoningTokens);
  w.FieldOmitEmpty("estimated", u.Estimated);
  w.FieldOmitEmpty("source", u.Source);
  OptionalField(w, "cacheDiagnostics", u.CacheDiagnostics, WriteCacheDiagnostics);
  w.Field("sessionCacheHitTokens", u.SessionCacheHitTokens);
  w.Field("sessionCacheMissTokens", u.SessionCacheMissTokens);
  w.FieldOmitEmpty("contextPromptTokens", u.ContextPromptTokens);
  w.FieldOmitEmpty("contextCompletionTokens", u.ContextCompletionTokens);
  w.FieldOmitEmpty("contextReasoningTokens", u.ContextReasoningTokens);
  w.FieldOmitEmpty("contextCacheHitTokens", u.ContextCacheHitTokens);
  w.FieldOmitEmpty("contextCacheMissTokens", u.ContextCacheMissTokens);
  w.FieldOmitEmpty("cost", u.Cost);
  w.FieldOmitEmpty("currency", u.Currency);
  w.FieldOmitEmpty("currencyCode", u.CurrencyCode);
  w.FieldOmitEmpty("costUsd", u.CostUsd);
  if (u.CostQuote) w.Field("costQuote", billing::ToJson(*u.CostQuote));
  w.FieldOmitEmpty("costComplete", u.CostComplete);
  w.FieldOmitEmpty("displayComplete", u.DisplayComplete);
  w.FieldOmitEmpty("displayStatus", u.DisplayStatus);
  w.FieldOmitEmpty("aggregateMode", u.AggregateMode);
  ListFieldOmitEmpty(w, "originalTotals", u.OriginalTotals, WriteMoney);
  w.EndObject();
}

void WriteTool(JsonWriter& w, const Tool& t) {
  w.BeginObject();
  w.FieldOmitEmpty("id", t.ID);
  w.Field("name", t.Name);
  w.FieldOmitEmpty("args", t.Args);
  w.FieldOmitEmpty("resolvedName", t.ResolvedName);
  w.FieldOmitEmpty("capabilityId", t.CapabilityID);
  w.FieldOmitEmpty("output", t.Output);
  w.FieldOmitEmpty("err", t.Err);
  w.Field("readOnly", t.ReadOnly);
  w.FieldOmitEmpty("truncated", t.Truncated);
  w.FieldOmitEmpty("durationMs", t.DurationMs);
  w.FieldOmitEmpty("startedAt", t.StartedAt);
  w.FieldOmitEmpty("endedAt", t.EndedAt);
  w.FieldOmitEmpty("partial", t.Partial);
  w.FieldOmitEmpty("argChars", t.ArgChars);
  w.FieldOmitEmpty("refreshed", t.Refreshed);
  w.FieldOmitEmpty("parentId", t.ParentID);
  w.FieldOmitEmpty("attemptId", t.AttemptID);
  w.FieldOmitEmpty("subagentRef", t.SubagentRef);
  w.FieldOmitEmpty("subagentStatus", t.SubagentStatus);
  w.FieldOmitEmpty("subagentErrorCode", t.SubagentErrorCode);
  w.FieldOmitEmpty("subagentRetryable", t.SubagentRetryable);
  w.FieldOmitEmpty("diff", t.Diff);
  w.FieldOmitEmpty("added", t.Added);
  w.FieldOmitEmpty("removed", t.Removed);
  OptionalField(w, "profile", t.Profile, WriteProfile);
  OptionalField(w, "execution", t.Execution, EventWriter<ShellExecution>());
  OptionalField(w, "diagnostic", t.Diagnostic, WriteDiagnostic);
  w.EndObject();
}

void WriteEvent(JsonWriter& w, const Event& e) {
  w.BeginObject();
  w.Field("kind", e.Kind);
  w.FieldOmitEmpty("turnId", e.TurnID);
  w.FieldOmitEmpty("seq", e.Seq);
  w.FieldOmitEmpty("status", e.Status);
  w.FieldOmitEmpty("text", e.Text);
  w.FieldOmitEmpty("detail", e.Detail);
  w.FieldOmitEmpty("code", e.Code);
  w.FieldOmitEmpty("reasoning", e.Reasoning);
  ListFieldOmitEmpty(w, "memoryCitations", e.MemoryCitations, WriteMemoryCitation);
  w.FieldOmitEmpty("level", e.Level);
  OptionalField(w, "tool", e.Tool, WriteTool);
  OptionalField(w, "usage", e.Usage, WriteUsage);
  OptionalField(w, "approval", e.Approval, WriteApproval);
  OptionalField(w, "ask", e.Ask, WriteAsk);
  OptionalField(w, "mcpInteraction", e.MCPInteraction, WriteMCPInteraction);
  OptionalField(w, "compaction", e.Compaction, WriteCompaction);
  OptionalField(w, "maintenance", e.Maintenance, EventWriter<ContextMaintenance>());
  OptionalField(w, "guardian", e.Guardian, WriteGuardian);
  OptionalField(w, "decisionReceipt", e.DecisionReceipt, WriteDecisionReceipt);
  OptionalField(w, "extension", e.Extension, WriteExtensionSurface);
  w.FieldOmitEmpty("err", e.Err);
  w.FieldOmitEmpty("outcome", e.Outcome);
  OptionalField(w, "readiness", e.Readiness, EventWriter<FinalReadiness>());
  OptionalField(w, "protocolRecovery", e.ProtocolRecovery, WriteProtocolRecovery);
  OptionalField(w, "diagnostic", e.Diagnostic, WriteDiagnostic);
  OptionalField(w, "receipt", e.Receipt, WriteReceipt);
  if (e.CheckpointTurn) w.Field("checkpointTurn", *e.CheckpointTurn);
  OptionalField(w, "recovery", e.Recovery, EventWriter<RecoveryStatus>());
  w.FieldOmitEmpty("retryAttempt", e.RetryAttempt);
  w.FieldOmitEmpty("retryMax", e.RetryMax);
  w.FieldOmitEmpty("retryScope", e.RetryScope);
  OptionalField(w, "streamAttempt", e.StreamAttempt, WriteStreamAttempt);
  w.FieldOmitEmpty("itemId", e.ItemID);
  w.FieldOmitEmpty("promptKind", e.PromptKind);
  w.FieldOmitEmpty("sessionPath", e.SessionPath);
  w.FieldOmitEmpty("sessionCurrent", e.SessionCurrent);
  w.FieldOmitEmpty("sessionReset", e.SessionReset);
  OptionalField(w, "workspace", e.Workspace, WriteWorkspaceChanged);
  w.FieldOmitEmpty("phase", e.Phase);
  OptionalField(w, "completion", e.Completion, WriteCompletionSummary);
  w.EndObject();
}

base::Result<std::string> MarshalEvent(const Event& event) {
  JsonWriter w;
  WriteEvent(w, event);
  base::Result<std::string> out = w.Finish();
  if (!out) return base::Fail(base::Wrap(out.error(), "eventwire: encode event"));
  return out;
}

base::Error ReadEvent(const json& v, Event& out) {
  RecordReader r(v, "Event");
  r.Str("kind", out.Kind);
  r.Str("turnId", out.TurnID);
  r.Uint("seq", out.Seq);
  r.Str("status", out.Status);
  r.Str("text", out.Text);
  r.Str("detail", out.Detail);
  r.Str("code", out.Code);
  r.Str("reasoning", out.Reasoning);
  r.List("memoryCitations", out.MemoryCitations, Reader<MemoryCitation>());
  r.Str("level", out.Level);
  r.Optional("tool", out.Tool, Reader<Tool>());
  r.Optional("usage", out.Usage, Reader<Usage>());
  r.Optional("approval", out.Approval, Reader<Approval>());
  r.Optional("ask", out.Ask, Reader<Ask>());
  r.Optional("mcpInteraction", out.MCPInteraction, Reader<MCPInteraction>());
  r.Optional("compaction", out.Compaction, Reader<Compaction>());
  r.Optional("maintenance", out.Maintenance, EventReader<ContextMaintenance>());
  r.Optional("guardian", out.Guardian, Reader<Guardian>());
  r.Optional("decisionReceipt", out.DecisionReceipt, Reader<DecisionReceipt>());
  r.Optional("extension", out.Extension, Reader<ExtensionSurface>());
  r.Str("err", out.Err);
  r.Str("outcome", out.Outcome);
  r.Optional("readiness", out.Readiness, EventReader<FinalReadiness>());
  r.Optional("protocolRecovery", out.ProtocolRecovery, Reader<ProtocolRecoveryAction>());
  r.Optional("diagnostic", out.Diagnostic, Reader<FailureDiagnostic>());
  r.Optional("receipt", out.Receipt, Reader<CompletionReceipt>());
  r.OptInt("checkpointTurn", out.CheckpointTurn);
  r.Optional("recovery", out.Recovery, EventReader<RecoveryStatus>());
  r.Int("retryAttempt", out.RetryAttempt);
  r.Int("retryMax", out.RetryMax);
  r.Str("retryScope", out.RetryScope);
  r.Optional("streamAttempt", out.StreamAttempt, Reader<StreamAttempt>());
  r.Str("itemId", out.ItemID);
  r.Str("promptKind", out.PromptKind);
  r.Str("sessionPath", out.SessionPath);
  r.Bool("sessionCurrent", out.SessionCurrent);
  r.Bool("sessionReset", out.SessionReset);
  r.Optional("workspace", out.Workspace, Reader<WorkspaceChanged>());
  r.Str("phase", out.Phase);
  r.Optional("completion", out.Completion, Reader<CompletionSummary>());
  return r.error();
}

base::Result<Event> UnmarshalEvent(std::string_view text) {
  base::Result<json> parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "eventwire: decode event"));
  Event out;
  if (base::Error err = ReadEvent(*parsed, out)) {
    return base::Fail(base::Wrap(err, "eventwire: decode event"));
  }
  return out;
}

}  // namespace quillmar::eventwire
