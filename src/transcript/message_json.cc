// The JSON form of Message and its nested records: keys in declared order,
// "omitted when empty" keys left out, raw members copied verbatim.
#include "base/json.h"
#include "base/json_object_reader.h"
#include "transcript/message.h"

namespace quillmar::transcript {

using base::JsonObjectReader;
using base::JsonWriter;

// ---- writing ---------------------------------------------------------------

namespace {

// Declared up front so that the list helpers find every overload.
void Write(JsonWriter& w, const ThinkingBlock& b);
void Write(JsonWriter& w, const ServerSearchHit& h);
void Write(JsonWriter& w, const ServerSearchCall& c);
void Write(JsonWriter& w, const DecisionReceipt& r);
void Write(JsonWriter& w, const WriteRecoveryCheck& c);
void Write(JsonWriter& w, const InterruptedToolSummary& s);
void Write(JsonWriter& w, const InterruptedTurnRecovery& r);
void Write(JsonWriter& w, const FinalReadinessRecovery& r);
void Write(JsonWriter& w, const ToolExecution& e);
void Write(JsonWriter& w, const McpAppPresentation& a);
void Write(JsonWriter& w, const VisionSummary& v);
void Write(JsonWriter& w, const MemoryCitation& c);
void Write(JsonWriter& w, const ToolCall& c);
void Write(JsonWriter& w, const ProtocolRecoveryRecord& r);
void Write(JsonWriter& w, const Message& m);

void Write(JsonWriter& w, const ThinkingBlock& b) {
  w.BeginObject()
      .Field("type", b.Type)
      .FieldOmitEmpty("thinking", b.Thinking)
      .FieldOmitEmpty("signature", b.Signature)
      .FieldOmitEmpty("data", b.Data)
      .EndObject();
}

void Write(JsonWriter& w, const ServerSearchHit& h) {
  w.BeginObject().FieldOmitEmpty("title", h.Title).FieldOmitEmpty("url", h.Url).EndObject();
}

template <class T>
void WriteList(JsonWriter& w, std::string_view key, const std::vector<T>& items, bool omit_empty) {
  if (omit_empty && items.empty()) return;
  w.Key(key).BeginArray();
  for (const T& item : items) Write(w, item);
  w.EndArray();
}

void WriteRawList(JsonWriter& w, std::string_view key, const std::vector<RawJson>& items) {
  if (items.empty()) return;
  w.Key(key).BeginArray();
  for (const RawJson& item : items) w.Raw(item);
  w.EndArray();
}

void Write(JsonWriter& w, const ServerSearchCall& c) {
  w.BeginObject().FieldOmitEmpty("sources_status", c.SourcesStatus).Field("id", c.Id);
  w.FieldOmitEmpty("query", c.Query);
  WriteList(w, "results", c.Results, true);
  w.RawFieldOmitEmpty("raw", c.Raw).EndObject();
}

void Write(JsonWriter& w, const DecisionReceipt& r) {
  w.BeginObject()
      .Field("id", r.Id)
      .Field("kind", r.Kind)
      .FieldOmitEmpty("tool", r.Tool)
      .FieldOmitEmpty("subject", r.Subject)
      .Field("outcome", r.Outcome)
      .EndObject();
}

void Write(JsonWriter& w, const WriteRecoveryCheck& c) {
  w.BeginObject().Field("call_id", c.CallId).Field("path", c.Path).Field("state", c.State);
  w.EndObject();
}

void Write(JsonWriter& w, const InterruptedToolSummary& s) {
  w.BeginObject()
      .FieldOmitEmpty("id", s.Id)
      .Field("name", s.Name)
      .FieldOmitEmpty("files", s.Files)
      .FieldOmitEmpty("added", s.Added)
      .FieldOmitEmpty("removed", s.Removed)
      .EndObject();
}

void Write(JsonWriter& w, const InterruptedTurnRecovery& r) {
  w.BeginObject();
  WriteList(w, "write_checks", r.WriteChecks, true);
  w.FieldOmitEmpty("satisfied_writes", r.SatisfiedWrites).FieldOmitEmpty("pending", r.Pending);
  WriteList(w, "completed_tools", r.CompletedTools, true);
  w.FieldOmitEmpty("interrupted_tools", r.InterruptedTools);
  WriteList(w, "not_started_tools", r.NotStartedTools, true);
  WriteList(w, "unknown_tools", r.UnknownTools, true);
  w.FieldOmitEmpty("dropped_partial_text", r.DroppedPartialText)
      .FieldOmitEmpty("dropped_partial_reasoning", r.DroppedPartialReasoning)
      .EndObject();
}

void Write(JsonWriter& w, const FinalReadinessRecovery& r) {
  w.BeginObject()
      .FieldOmitEmpty("pending", r.Pending)
      .FieldOmitEmpty("missing", r.Missing)
      .RawFieldOmitEmpty("checkpoint", r.Checkpoint)
      .EndObject();
}

void Write(JsonWriter& w, const ToolExecution& e) {
  w.BeginObject()
      .FieldOmitEmpty("kind", e.Kind)
      .FieldOmitEmpty("shell", e.Shell)
      .FieldOmitEmpty("shellVersion", e.ShellVersion)
      .FieldOmitEmpty("platform", e.Platform)
      .Field("supportsAndAnd", e.SupportsAndAnd)
      .FieldOmitEmpty("state", e.State)
      .FieldOmitEmpty("failurePhase", e.FailurePhase);
  if (e.ExitCode) w.Field("exitCode", *e.ExitCode);
  w.FieldOmitEmpty("outputTail", e.OutputTail)
      .FieldOmitEmpty("mutationRisk", e.MutationRisk)
      .FieldOmitEmpty("verification", e.Verification)
      .FieldOmitEmpty("durationMs", e.DurationMs)
      .EndObject();
}

void Write(JsonWriter& w, const McpAppPresentation& a) {
  w.BeginObject()
      .Field("server", a.Server)
      .Field("tool", a.Tool)
      .Field("generation", a.Generation)
      .FieldOmitEmpty("resourceUri", a.ResourceUri)
      .FieldOmitEmpty("csp", a.Csp)
      .RawFieldOmitEmpty("rawResult", a.RawResult)
      .RawFieldOmitEmpty("structured", a.Structured)
      .EndObject();
}

void Write(JsonWriter& w, const VisionSummary& v) {
  w.BeginObject()
      .Field("version", v.Version)
      .Field("prompt_version", v.PromptVersion)
      .Field("model_ref", v.ModelRef);
  // A nil list is written as null, like the other always-written lists.
  w.Key("image_digests");
  if (v.ImageDigests.empty()) {
    w.Null();
  } else {
    w.Value(nlohmann::ordered_json(v.ImageDigests));
  }
  w.Field("summary", v.Summary).Field("created_at", v.CreatedAt).EndObject();
}

void Write(JsonWriter& w, const MemoryCitation& c) {
  w.BeginObject()
      .FieldOmitEmpty("id", c.Id)
      .Field("source", c.Source)
      .FieldOmitEmpty("lineStart", c.LineStart)
      .FieldOmitEmpty("lineEnd", c.LineEnd)
      .FieldOmitEmpty("note", c.Note)
      .FieldOmitEmpty("kind", c.Kind)
      .EndObject();
}

void Write(JsonWriter& w, const ToolCall& c) {
  w.BeginObject();
  WriteRawList(w, "write_intents", c.WriteIntents);
  w.Field("id", c.Id)
      .Field("name", c.Name)
      .Field("arguments", c.Arguments)
      .FieldOmitEmpty("thought_signature", c.ThoughtSignature)
      .FieldOmitEmpty("diff", c.Diff)
      .FieldOmitEmpty("added", c.Added)
      .FieldOmitEmpty("removed", c.Removed)
      .FieldOmitEmpty("resolved_name", c.ResolvedName)
      .FieldOmitEmpty("capability_id", c.CapabilityId);
  if (c.ResolvedReadOnly) w.Field("resolved_read_only", *c.ResolvedReadOnly);
  w.EndObject();
}

void Write(JsonWriter& w, const ProtocolRecoveryRecord& r) {
  w.BeginObject()
      .RawFieldOmitEmpty("evidence", r.Evidence)
      .RawFieldOmitEmpty("projected", r.Projected)
      .Field("version", r.Version)
      .Field("id", r.Id)
      .Field("state", r.State)
      .Field("scope", r.Scope)
      .Field("fingerprint", r.Fingerprint)
      .Field("prefix", r.Prefix)
      .Field("count", r.Count)
      .Field("anchor", r.Anchor)
      .Field("run", r.Run)
      .EndObject();
}

template <class T>
void WriteOptional(JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  w.Key(key);
  Write(w, *value);
}

void Write(JsonWriter& w, const Message& m) {
  w.BeginObject()
      .Field("role", m.Role)
      .FieldOmitEmpty("origin", m.Origin)
      .FieldOmitEmpty("content", m.Content)
      .FieldOmitEmpty("raw_content", m.RawContent)
      .FieldOmitEmpty("provider_content", m.ProviderContent)
      .FieldOmitEmpty("images", m.Images)
      .FieldOmitEmpty("reasoning_content", m.ReasoningContent)
      .FieldOmitEmpty("reasoning_id", m.ReasoningId)
      .FieldOmitEmpty("reasoning_status", m.ReasoningStatus)
      .FieldOmitEmpty("reasoning_signature", m.ReasoningSignature)
      .FieldOmitEmpty("reasoning_state", m.ReasoningState);
  WriteList(w, "thinking_blocks", m.ThinkingBlocks, true);
  WriteList(w, "tool_calls", m.ToolCalls, true);
  WriteRawList(w, "responses_items", m.ResponsesItems);
  WriteList(w, "server_search", m.ServerSearch, true);
  w.FieldOmitEmpty("tool_call_id", m.ToolCallId).FieldOmitEmpty("name", m.Name);
  WriteList(w, "memoryCitations", m.MemoryCitations, true);
  w.FieldOmitEmpty("workDurationMs", m.WorkDurationMs)
      .FieldOmitEmpty("createdAt", m.CreatedAt)
      .FieldOmitEmpty("edited", m.Edited)
      .FieldOmitEmpty("original", m.Original)
      .FieldOmitEmpty("local_only", m.LocalOnly);
  WriteOptional(w, "decision_receipt", m.DecisionReceipt);
  WriteList(w, "decision_receipts", m.DecisionReceipts, true);
  WriteOptional(w, "interrupted_turn", m.InterruptedTurn);
  WriteOptional(w, "final_readiness_recovery", m.FinalReadinessRecovery);
  w.RawFieldOmitEmpty("protocol_recovery", m.ProtocolRecovery)
      .RawFieldOmitEmpty("provider_backoff", m.ProviderBackoff);
  WriteOptional(w, "tool_execution", m.ToolExecution);
  w.FieldOmitEmpty("tool_run_state", m.ToolRunState);
  WriteOptional(w, "mcp_app", m.McpApp);
  WriteOptional(w, "vision_summary", m.VisionSummary);
  w.EndObject();
}

template <class T>
base::Result<std::string> Encode(const T& value) {
  JsonWriter w;
  Write(w, value);
  return w.Finish();
}

}  // namespace

base::Result<std::string> MarshalMessage(const Message& message) { return Encode(message); }
base::Result<std::string> MarshalToolCall(const ToolCall& call) { return Encode(call); }
base::Result<std::string> MarshalProtocolRecoveryRecord(const ProtocolRecoveryRecord& record) {
  return Encode(record);
}
base::Result<std::string> MarshalServerSearchCall(const ServerSearchCall& call) {
  return Encode(call);
}

// ---- reading ---------------------------------------------------------------

namespace {

using Json = nlohmann::json;

// Declared up front so that Decoder<T> finds every overload.
base::Error Decode(const Json& v, std::string_view raw, ThinkingBlock& out);
base::Error Decode(const Json& v, std::string_view raw, ServerSearchHit& out);
base::Error Decode(const Json& v, std::string_view raw, ServerSearchCall& out);
base::Error Decode(const Json& v, std::string_view raw, DecisionReceipt& out);
base::Error Decode(const Json& v, std::string_view raw, WriteRecoveryCheck& out);
base::Error Decode(const Json& v, std::string_view raw, InterruptedToolSummary& out);
base::Error Decode(const Json& v, std::string_view raw, InterruptedTurnRecovery& out);
base::Error Decode(const Json& v, std::string_view raw, FinalReadinessRecovery& out);
base::Error Decode(const Json& v, std::string_view raw, ToolExecution& out);
base::Error Decode(const Json& v, std::string_view raw, McpAppPresentation& out);
base::Error Decode(const Json& v, std::string_view raw, VisionSummary& out);
base::Error Decode(const Json& v, std::string_view raw, MemoryCitation& out);
base::Error Decode(const Json& v, std::string_view raw, ToolCall& out);
base::Error Decode(const Json& v, std::string_view raw, ProtocolRecoveryRecord& out);
base::Error Decode(const Json& v, std::string_view raw, Message& out);

template <class T>
auto Decoder() {
  return [](const Json& v, std::string_view raw, T& out) { return Decode(v, raw, out); };
}

base::Error Decode(const Json& v, std::string_view raw, ThinkingBlock& out) {
  JsonObjectReader r(v, raw, "ThinkingBlock");
  r.Str("type", out.Type);
  r.Str("thinking", out.Thinking);
  r.Str("signature", out.Signature);
  r.Str("data", out.Data);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, ServerSearchHit& out) {
  JsonObjectReader r(v, raw, "ServerSearchHit");
  r.Str("title", out.Title);
  r.Str("url", out.Url);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, ServerSearchCall& out) {
  JsonObjectReader r(v, raw, "ServerSearchCall");
  r.Str("sources_status", out.SourcesStatus);
  r.Str("id", out.Id);
  r.Str("query", out.Query);
  r.Records("results", out.Results, Decoder<ServerSearchHit>());
  r.Raw("raw", out.Raw);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, DecisionReceipt& out) {
  JsonObjectReader r(v, raw, "DecisionReceipt");
  r.Str("id", out.Id);
  r.Str("kind", out.Kind);
  r.Str("tool", out.Tool);
  r.Str("subject", out.Subject);
  r.Str("outcome", out.Outcome);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, WriteRecoveryCheck& out) {
  JsonObjectReader r(v, raw, "WriteRecoveryCheck");
  r.Str("call_id", out.CallId);
  r.Str("path", out.Path);
  r.Str("state", out.State);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, InterruptedToolSummary& out) {
  JsonObjectReader r(v, raw, "InterruptedToolSummary");
  r.Str("id", out.Id);
  r.Str("name", out.Name);
  r.Strings("files", out.Files);
  r.Int("added", out.Added);
  r.Int("removed", out.Removed);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, InterruptedTurnRecovery& out) {
  JsonObjectReader r(v, raw, "InterruptedTurnRecovery");
  r.Records("write_checks", out.WriteChecks, Decoder<WriteRecoveryCheck>());
  r.Int("satisfied_writes", out.SatisfiedWrites);
  r.Int("pending", out.Pending);
  r.Records("completed_tools", out.CompletedTools, Decoder<InterruptedToolSummary>());
  r.Strings("interrupted_tools", out.InterruptedTools);
  r.Records("not_started_tools", out.NotStartedTools, Decoder<InterruptedToolSummary>());
  r.Records("unknown_tools", out.UnknownTools, Decoder<InterruptedToolSummary>());
  r.Bool("dropped_partial_text", out.DroppedPartialText);
  r.Bool("dropped_partial_reasoning", out.DroppedPartialReasoning);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, FinalReadinessRecovery& out) {
  JsonObjectReader r(v, raw, "FinalReadinessRecovery");
  r.Bool("pending", out.Pending);
  r.Strings("missing", out.Missing);
  r.Raw("checkpoint", out.Checkpoint);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, ToolExecution& out) {
  JsonObjectReader r(v, raw, "ToolExecution");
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

base::Error Decode(const Json& v, std::string_view raw, McpAppPresentation& out) {
  JsonObjectReader r(v, raw, "MCPAppPresentation");
  r.Str("server", out.Server);
  r.Str("tool", out.Tool);
  r.Uint("generation", out.Generation);
  r.Str("resourceUri", out.ResourceUri);
  if (const Json* csp = r.Find("csp")) {
    if (!csp->is_object()) return base::New("json: cannot unmarshal csp of MCPAppPresentation");
    for (const auto& [directive, sources] : csp->items()) {
      std::vector<std::string>& list = out.Csp[directive];
      if (sources.is_null()) continue;
      if (!sources.is_array()) return base::New("json: cannot unmarshal csp of MCPAppPresentation");
      for (const Json& source : sources) {
        if (!source.is_string()) {
          return base::New("json: cannot unmarshal csp of MCPAppPresentation");
        }
        list.push_back(source.get<std::string>());
      }
    }
  }
  r.Raw("rawResult", out.RawResult);
  r.Raw("structured", out.Structured);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, VisionSummary& out) {
  JsonObjectReader r(v, raw, "VisionSummary");
  r.Int("version", out.Version);
  r.Str("prompt_version", out.PromptVersion);
  r.Str("model_ref", out.ModelRef);
  r.Strings("image_digests", out.ImageDigests);
  r.Str("summary", out.Summary);
  r.Int("created_at", out.CreatedAt);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, MemoryCitation& out) {
  JsonObjectReader r(v, raw, "MemoryCitation");
  r.Str("id", out.Id);
  r.Str("source", out.Source);
  r.Int("lineStart", out.LineStart);
  r.Int("lineEnd", out.LineEnd);
  r.Str("note", out.Note);
  r.Str("kind", out.Kind);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, ToolCall& out) {
  JsonObjectReader r(v, raw, "ToolCall");
  r.Raws("write_intents", out.WriteIntents);
  r.Str("id", out.Id);
  r.Str("name", out.Name);
  r.Str("arguments", out.Arguments);
  r.Str("thought_signature", out.ThoughtSignature);
  r.Str("diff", out.Diff);
  r.Int("added", out.Added);
  r.Int("removed", out.Removed);
  r.Str("resolved_name", out.ResolvedName);
  r.Str("capability_id", out.CapabilityId);
  r.OptBool("resolved_read_only", out.ResolvedReadOnly);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, ProtocolRecoveryRecord& out) {
  JsonObjectReader r(v, raw, "ProtocolRecoveryRecord");
  r.Raw("evidence", out.Evidence);
  r.Raw("projected", out.Projected);
  r.Int("version", out.Version);
  r.Str("id", out.Id);
  r.Str("state", out.State);
  r.Str("scope", out.Scope);
  r.Str("fingerprint", out.Fingerprint);
  r.Int("prefix", out.Prefix);
  r.Int("count", out.Count);
  r.Str("anchor", out.Anchor);
  r.Uint("run", out.Run);
  return r.error();
}

base::Error Decode(const Json& v, std::string_view raw, Message& out) {
  JsonObjectReader r(v, raw, "Message");
  r.Str("role", out.Role);
  r.Str("origin", out.Origin);
  r.Str("content", out.Content);
  r.Str("raw_content", out.RawContent);
  r.Str("provider_content", out.ProviderContent);
  r.Strings("images", out.Images);
  r.Str("reasoning_content", out.ReasoningContent);
  r.Str("reasoning_id", out.ReasoningId);
  r.Str("reasoning_status", out.ReasoningStatus);
  r.Str("reasoning_signature", out.ReasoningSignature);
  r.Str("reasoning_state", out.ReasoningState);
  r.Records("thinking_blocks", out.ThinkingBlocks, Decoder<ThinkingBlock>());
  r.Records("tool_calls", out.ToolCalls, Decoder<ToolCall>());
  r.Raws("responses_items", out.ResponsesItems);
  r.Records("server_search", out.ServerSearch, Decoder<ServerSearchCall>());
  r.Str("tool_call_id", out.ToolCallId);
  r.Str("name", out.Name);
  r.Records("memoryCitations", out.MemoryCitations, Decoder<MemoryCitation>());
  r.Int("workDurationMs", out.WorkDurationMs);
  r.Int("createdAt", out.CreatedAt);
  r.Bool("edited", out.Edited);
  r.Str("original", out.Original);
  r.Bool("local_only", out.LocalOnly);
  r.Record("decision_receipt", out.DecisionReceipt, Decoder<DecisionReceipt>());
  r.Records("decision_receipts", out.DecisionReceipts, Decoder<DecisionReceipt>());
  r.Record("interrupted_turn", out.InterruptedTurn, Decoder<InterruptedTurnRecovery>());
  r.Record("final_readiness_recovery", out.FinalReadinessRecovery,
           Decoder<FinalReadinessRecovery>());
  r.Raw("protocol_recovery", out.ProtocolRecovery);
  r.Raw("provider_backoff", out.ProviderBackoff);
  r.Record("tool_execution", out.ToolExecution, Decoder<ToolExecution>());
  r.Str("tool_run_state", out.ToolRunState);
  r.Record("mcp_app", out.McpApp, Decoder<McpAppPresentation>());
  r.Record("vision_summary", out.VisionSummary, Decoder<VisionSummary>());
  return r.error();
}

}  // namespace

base::Result<Message> UnmarshalMessage(std::string_view json) {
  return base::DecodeJsonText<Message>(json, Decoder<Message>());
}
base::Result<ToolCall> UnmarshalToolCall(std::string_view json) {
  return base::DecodeJsonText<ToolCall>(json, Decoder<ToolCall>());
}
base::Result<ProtocolRecoveryRecord> UnmarshalProtocolRecoveryRecord(std::string_view json) {
  return base::DecodeJsonText<ProtocolRecoveryRecord>(json, Decoder<ProtocolRecoveryRecord>());
}

}  // namespace quillmar::transcript
