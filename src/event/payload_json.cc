#include "event/payload_json.h"

#include "event/record_reader.h"

namespace quillmar::event {

void WriteJson(base::JsonWriter& w, const ToolRecoveryProgress& p) {
  w.BeginObject();
  w.Field("stage", p.Stage);
  w.FieldOmitEmpty("message", p.Message);
  w.FieldOmitEmpty("detail", p.Detail);
  w.FieldOmitEmpty("bytesCurrent", p.BytesCurrent);
  w.FieldOmitEmpty("bytesTotal", p.BytesTotal);
  w.FieldOmitEmpty("cacheSource", p.CacheSource);
  w.FieldOmitEmpty("helperVersion", p.HelperVersion);
  w.FieldOmitEmpty("instanceId", p.InstanceID);
  w.FieldOmitEmpty("pid", p.PID);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const ShellExecution& e) {
  w.BeginObject();
  w.FieldOmitEmpty("kind", e.Kind);
  w.FieldOmitEmpty("shell", e.Shell);
  w.FieldOmitEmpty("shellVersion", e.ShellVersion);
  w.FieldOmitEmpty("platform", e.Platform);
  w.Field("supportsAndAnd", e.SupportsAndAnd);
  w.FieldOmitEmpty("state", e.State);
  w.FieldOmitEmpty("failurePhase", e.FailurePhase);
  if (e.ExitCode) w.Field("exitCode", *e.ExitCode);
  w.FieldOmitEmpty("outputTail", e.OutputTail);
  w.FieldOmitEmpty("mutationRisk", e.MutationRisk);
  w.FieldOmitEmpty("verification", e.Verification);
  w.FieldOmitEmpty("durationMs", e.DurationMs);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const WriteAccessApproval& a) {
  w.BeginObject();
  w.Field("directories", a.Directories);
  w.Field("display_directories", a.DisplayDirectories);
  w.FieldOmitEmpty("justification", a.Justification);
  w.FieldOmitEmpty("broad_home_access", a.BroadHomeAccess);
  w.FieldOmitEmpty("ordinary_permission_needed", a.OrdinaryPermissionNeeded);
  w.FieldOmitEmpty("persist_allowed", a.PersistAllowed);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const ContextMaintenance& m) {
  w.BeginObject();
  w.FieldOmitEmpty("status", m.Status);
  w.FieldOmitEmpty("action", m.Action);
  w.FieldOmitEmpty("trigger", m.Trigger);
  w.FieldOmitEmpty("operationId", m.OperationID);
  w.FieldOmitEmpty("inputTokens", m.InputTokens);
  w.FieldOmitEmpty("resultTokens", m.ResultTokens);
  w.FieldOmitEmpty("savedTokens", m.SavedTokens);
  w.FieldOmitEmpty("affectedToolResults", m.AffectedToolResults);
  w.FieldOmitEmpty("projectionVersion", m.ProjectionVersion);
  w.FieldOmitEmpty("cacheBreak", m.CacheBreak);
  w.FieldOmitEmpty("reason", m.Reason);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const RecoveryStatus& s) {
  w.BeginObject();
  w.FieldOmitEmpty("phase", s.Phase);
  w.FieldOmitEmpty("reason", s.Reason);
  w.FieldOmitEmpty("next_attempt_at", s.NextAttemptAt);
  w.FieldOmitEmpty("waited_ms", s.WaitedMs);
  w.FieldOmitEmpty("waiting", s.Waiting);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const WorkspaceRevision& r) {
  w.BeginObject();
  w.Field("content", r.Content);
  w.Field("tree", r.Tree);
  w.Field("workingTree", r.WorkingTree);
  w.Field("gitMeta", r.GitMeta);
  w.Field("session", r.Session);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const WorkspacePathChange& c) {
  w.BeginObject();
  w.Field("path", c.Path);
  w.FieldOmitEmpty("oldPath", c.OldPath);
  w.Field("op", c.Op);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const FinalReadiness& r) {
  w.BeginObject();
  w.FieldOmitEmpty("attempts", r.Attempts);
  w.FieldOmitEmpty("missing", r.Missing);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const RunBudgetSample& s) {
  w.BeginObject();
  w.Key("turn");
  WriteJson(w, s.Turn);
  w.Key("task");
  WriteJson(w, s.Task);
  w.FieldOmitEmpty("currency", s.Currency);
  w.EndObject();
}

void WriteJson(base::JsonWriter& w, const RunBudgetTotals& t) {
  w.BeginObject();
  w.Field("rounds", t.Rounds);
  w.Field("requests", t.Requests);
  w.Field("promptTokens", t.PromptTokens);
  w.Field("outputTokens", t.OutputTokens);
  w.Field("cost", t.Cost);
  w.Field("priced", t.Priced);
  w.Field("elapsedMs", t.ElapsedMs);
  w.EndObject();
}

base::Error ReadJson(const nlohmann::json& v, ToolRecoveryProgress& out) {
  RecordReader r(v, "ToolRecoveryProgress");
  r.Str("stage", out.Stage);
  r.Str("message", out.Message);
  r.Str("detail", out.Detail);
  r.Int("bytesCurrent", out.BytesCurrent);
  r.Int("bytesTotal", out.BytesTotal);
  r.Str("cacheSource", out.CacheSource);
  r.Str("helperVersion", out.HelperVersion);
  r.Str("instanceId", out.InstanceID);
  r.Int("pid", out.PID);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, ShellExecution& out) {
  RecordReader r(v, "ShellExecution");
  r.Str("kind", out.Kind);
  r.Str("shell", out.Shell);
  r.Str("shellVersion", out.ShellVersion);
  r.Str("platform", out.Platform);
  r.Bool("supportsAndAnd", out.SupportsAndAnd);
  r.Str("state", out.State);
  r.Str("failurePhase", out.FailurePhase);
  r.OptInt("exitCode", out.ExitCode);
  r.Str("outputTail", out.OutputTail);
  r.Str("mutationRisk", out.MutationRisk);
  r.Str("verification", out.Verification);
  r.Int("durationMs", out.DurationMs);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, WriteAccessApproval& out) {
  RecordReader r(v, "WriteAccessApproval");
  r.Strings("directories", out.Directories);
  r.Strings("display_directories", out.DisplayDirectories);
  r.Str("justification", out.Justification);
  r.Bool("broad_home_access", out.BroadHomeAccess);
  r.Bool("ordinary_permission_needed", out.OrdinaryPermissionNeeded);
  r.Bool("persist_allowed", out.PersistAllowed);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, ContextMaintenance& out) {
  RecordReader r(v, "ContextMaintenance");
  r.Str("status", out.Status);
  r.Str("action", out.Action);
  r.Str("trigger", out.Trigger);
  r.Str("operationId", out.OperationID);
  r.Int("inputTokens", out.InputTokens);
  r.Int("resultTokens", out.ResultTokens);
  r.Int("savedTokens", out.SavedTokens);
  r.Int("affectedToolResults", out.AffectedToolResults);
  r.Uint("projectionVersion", out.ProjectionVersion);
  r.Bool("cacheBreak", out.CacheBreak);
  r.Str("reason", out.Reason);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, RecoveryStatus& out) {
  RecordReader r(v, "RecoveryStatus");
  r.Str("phase", out.Phase);
  r.Str("reason", out.Reason);
  r.Int("next_attempt_at", out.NextAttemptAt);
  r.Int("waited_ms", out.WaitedMs);
  r.Bool("waiting", out.Waiting);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, WorkspaceRevision& out) {
  RecordReader r(v, "WorkspaceRevision");
  r.Uint("content", out.Content);
  r.Uint("tree", out.Tree);
  r.Uint("workingTree", out.WorkingTree);
  r.Uint("gitMeta", out.GitMeta);
  r.Uint("session", out.Session);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, WorkspacePathChange& out) {
  RecordReader r(v, "WorkspacePathChange");
  r.Str("path", out.Path);
  r.Str("oldPath", out.OldPath);
  r.Str("op", out.Op);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, FinalReadiness& out) {
  RecordReader r(v, "FinalReadiness");
  r.Int("attempts", out.Attempts);
  r.Strings("missing", out.Missing);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, RunBudgetSample& out) {
  RecordReader r(v, "RunBudgetSample");
  auto totals = [](const nlohmann::json& value, RunBudgetTotals& t) { return ReadJson(value, t); };
  r.Object("turn", out.Turn, totals);
  r.Object("task", out.Task, totals);
  r.Str("currency", out.Currency);
  return r.error();
}

base::Error ReadJson(const nlohmann::json& v, RunBudgetTotals& out) {
  RecordReader r(v, "RunBudgetTotals");
  r.Int("rounds", out.Rounds);
  r.Int("requests", out.Requests);
  r.Int("promptTokens", out.PromptTokens);
  r.Int("outputTokens", out.OutputTokens);
  r.Double("cost", out.Cost);
  r.Bool("priced", out.Priced);
  r.Int("elapsedMs", out.ElapsedMs);
  return r.error();
}

}  // namespace quillmar::event
