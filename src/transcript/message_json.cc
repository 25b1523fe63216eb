// The JSON form of Message and its nested records: one field list per record
// drives both directions (keys in list order, "omitted when empty" keys left
// out, raw members copied verbatim).
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_fields.h"
#include "transcript/message.h"
#include "transcript/shared_record_json.h"

namespace quillmar::transcript {
namespace {

using base::JsonFields;
using base::JsonMember;
using base::JsonOmitEmpty;
using base::kJsonRaw;
using Csp = std::map<std::string, std::vector<std::string>>;

void WriteCsp(base::JsonWriter& w, const Csp& csp) {
  w.BeginObject();
  for (const auto& [directive, sources] : csp) {
    w.Key(directive).BeginArray();
    for (const std::string& source : sources) w.String(source);
    w.EndArray();
  }
  w.EndObject();
}

// Directives map to lists of sources; a null list reads as an empty one.
base::Result<Csp> ReadCsp(const nlohmann::json& value) {
  const base::Error mismatch = base::New("json: cannot unmarshal csp of MCPAppPresentation");
  if (!value.is_object()) return base::Fail(mismatch);
  Csp csp;
  for (const auto& [directive, sources] : value.items()) {
    std::vector<std::string>& list = csp[directive];
    if (sources.is_null()) continue;
    if (!sources.is_array()) return base::Fail(mismatch);
    for (const nlohmann::json& source : sources) {
      if (!source.is_string()) return base::Fail(mismatch);
      list.push_back(source.get<std::string>());
    }
  }
  return csp;
}

constexpr base::JsonCodec<Csp> kCspJson{&WriteCsp, &ReadCsp};

constexpr auto kThinkingBlockJson =
    JsonFields<ThinkingBlock>("ThinkingBlock", JsonMember("type", &ThinkingBlock::Type),
                              JsonOmitEmpty("thinking", &ThinkingBlock::Thinking),
                              JsonOmitEmpty("signature", &ThinkingBlock::Signature),
                              JsonOmitEmpty("data", &ThinkingBlock::Data));

constexpr auto kServerSearchHitJson =
    JsonFields<ServerSearchHit>("ServerSearchHit", JsonOmitEmpty("title", &ServerSearchHit::Title),
                                JsonOmitEmpty("url", &ServerSearchHit::Url));

constexpr auto kServerSearchCallJson = JsonFields<ServerSearchCall>(
    "ServerSearchCall", JsonOmitEmpty("sources_status", &ServerSearchCall::SourcesStatus),
    JsonMember("id", &ServerSearchCall::Id), JsonOmitEmpty("query", &ServerSearchCall::Query),
    JsonOmitEmpty("results", &ServerSearchCall::Results, kServerSearchHitJson),
    JsonOmitEmpty("raw", &ServerSearchCall::Raw, kJsonRaw));

constexpr auto kWriteRecoveryCheckJson = JsonFields<WriteRecoveryCheck>(
    "WriteRecoveryCheck", JsonMember("call_id", &WriteRecoveryCheck::CallId),
    JsonMember("path", &WriteRecoveryCheck::Path), JsonMember("state", &WriteRecoveryCheck::State));

constexpr auto kInterruptedToolSummaryJson = JsonFields<InterruptedToolSummary>(
    "InterruptedToolSummary", JsonOmitEmpty("id", &InterruptedToolSummary::Id),
    JsonMember("name", &InterruptedToolSummary::Name),
    JsonOmitEmpty("files", &InterruptedToolSummary::Files),
    JsonOmitEmpty("added", &InterruptedToolSummary::Added),
    JsonOmitEmpty("removed", &InterruptedToolSummary::Removed));

constexpr auto kInterruptedTurnRecoveryJson = JsonFields<InterruptedTurnRecovery>(
    "InterruptedTurnRecovery",
    JsonOmitEmpty("write_checks", &InterruptedTurnRecovery::WriteChecks, kWriteRecoveryCheckJson),
    JsonOmitEmpty("satisfied_writes", &InterruptedTurnRecovery::SatisfiedWrites),
    JsonOmitEmpty("pending", &InterruptedTurnRecovery::Pending),
    JsonOmitEmpty("completed_tools", &InterruptedTurnRecovery::CompletedTools,
                  kInterruptedToolSummaryJson),
    JsonOmitEmpty("interrupted_tools", &InterruptedTurnRecovery::InterruptedTools),
    JsonOmitEmpty("not_started_tools", &InterruptedTurnRecovery::NotStartedTools,
                  kInterruptedToolSummaryJson),
    JsonOmitEmpty("unknown_tools", &InterruptedTurnRecovery::UnknownTools,
                  kInterruptedToolSummaryJson),
    JsonOmitEmpty("dropped_partial_text", &InterruptedTurnRecovery::DroppedPartialText),
    JsonOmitEmpty("dropped_partial_reasoning", &InterruptedTurnRecovery::DroppedPartialReasoning));

constexpr auto kFinalReadinessRecoveryJson = JsonFields<FinalReadinessRecovery>(
    "FinalReadinessRecovery", JsonOmitEmpty("pending", &FinalReadinessRecovery::Pending),
    JsonOmitEmpty("missing", &FinalReadinessRecovery::Missing),
    JsonOmitEmpty("checkpoint", &FinalReadinessRecovery::Checkpoint, kJsonRaw));

constexpr auto kToolExecutionJson = ToolExecutionJsonFields("ToolExecution");

constexpr auto kMcpAppPresentationJson = JsonFields<McpAppPresentation>(
    "MCPAppPresentation", JsonMember("server", &McpAppPresentation::Server),
    JsonMember("tool", &McpAppPresentation::Tool),
    JsonMember("generation", &McpAppPresentation::Generation),
    JsonOmitEmpty("resourceUri", &McpAppPresentation::ResourceUri),
    JsonOmitEmpty("csp", &McpAppPresentation::Csp, kCspJson),
    JsonOmitEmpty("rawResult", &McpAppPresentation::RawResult, kJsonRaw),
    JsonOmitEmpty("structured", &McpAppPresentation::Structured, kJsonRaw));

// A list without digests is written as null, like the other always-written lists.
constexpr auto kVisionSummaryJson = JsonFields<VisionSummary>(
    "VisionSummary", JsonMember("version", &VisionSummary::Version),
    JsonMember("prompt_version", &VisionSummary::PromptVersion),
    JsonMember("model_ref", &VisionSummary::ModelRef),
    base::JsonNullWhenEmpty("image_digests", &VisionSummary::ImageDigests),
    JsonMember("summary", &VisionSummary::Summary),
    JsonMember("created_at", &VisionSummary::CreatedAt));

constexpr auto kToolCallJson = JsonFields<ToolCall>(
    "ToolCall", JsonOmitEmpty("write_intents", &ToolCall::WriteIntents, kJsonRaw),
    JsonMember("id", &ToolCall::Id), JsonMember("name", &ToolCall::Name),
    JsonMember("arguments", &ToolCall::Arguments),
    JsonOmitEmpty("thought_signature", &ToolCall::ThoughtSignature),
    JsonOmitEmpty("diff", &ToolCall::Diff), JsonOmitEmpty("added", &ToolCall::Added),
    JsonOmitEmpty("removed", &ToolCall::Removed),
    JsonOmitEmpty("resolved_name", &ToolCall::ResolvedName),
    JsonOmitEmpty("capability_id", &ToolCall::CapabilityId),
    JsonMember("resolved_read_only", &ToolCall::ResolvedReadOnly));

constexpr auto kProtocolRecoveryRecordJson = JsonFields<ProtocolRecoveryRecord>(
    "ProtocolRecoveryRecord",
    JsonOmitEmpty("evidence", &ProtocolRecoveryRecord::Evidence, kJsonRaw),
    JsonOmitEmpty("projected", &ProtocolRecoveryRecord::Projected, kJsonRaw),
    JsonMember("version", &ProtocolRecoveryRecord::Version),
    JsonMember("id", &ProtocolRecoveryRecord::Id),
    JsonMember("state", &ProtocolRecoveryRecord::State),
    JsonMember("scope", &ProtocolRecoveryRecord::Scope),
    JsonMember("fingerprint", &ProtocolRecoveryRecord::Fingerprint),
    JsonMember("prefix", &ProtocolRecoveryRecord::Prefix),
    JsonMember("count", &ProtocolRecoveryRecord::Count),
    JsonMember("anchor", &ProtocolRecoveryRecord::Anchor),
    JsonMember("run", &ProtocolRecoveryRecord::Run));

constexpr auto kMessageJson = JsonFields<Message>(
    "Message", JsonMember("role", &Message::Role), JsonOmitEmpty("origin", &Message::Origin),
    JsonOmitEmpty("content", &Message::Content), JsonOmitEmpty("raw_content", &Message::RawContent),
    JsonOmitEmpty("provider_content", &Message::ProviderContent),
    JsonOmitEmpty("images", &Message::Images),
    JsonOmitEmpty("reasoning_content", &Message::ReasoningContent),
    JsonOmitEmpty("reasoning_id", &Message::ReasoningId),
    JsonOmitEmpty("reasoning_status", &Message::ReasoningStatus),
    JsonOmitEmpty("reasoning_signature", &Message::ReasoningSignature),
    JsonOmitEmpty("reasoning_state", &Message::ReasoningState),
    JsonOmitEmpty("thinking_blocks", &Message::ThinkingBlocks, kThinkingBlockJson),
    JsonOmitEmpty("tool_calls", &Message::ToolCalls, kToolCallJson),
    JsonOmitEmpty("responses_items", &Message::ResponsesItems, kJsonRaw),
    JsonOmitEmpty("server_search", &Message::ServerSearch, kServerSearchCallJson),
    JsonOmitEmpty("tool_call_id", &Message::ToolCallId), JsonOmitEmpty("name", &Message::Name),
    JsonOmitEmpty("memoryCitations", &Message::MemoryCitations, kMemoryCitationJson),
    JsonOmitEmpty("workDurationMs", &Message::WorkDurationMs),
    JsonOmitEmpty("createdAt", &Message::CreatedAt), JsonOmitEmpty("edited", &Message::Edited),
    JsonOmitEmpty("original", &Message::Original), JsonOmitEmpty("local_only", &Message::LocalOnly),
    JsonMember("decision_receipt", &Message::DecisionReceipt, kDecisionReceiptJson),
    JsonOmitEmpty("decision_receipts", &Message::DecisionReceipts, kDecisionReceiptJson),
    JsonMember("interrupted_turn", &Message::InterruptedTurn, kInterruptedTurnRecoveryJson),
    JsonMember("final_readiness_recovery", &Message::FinalReadinessRecovery,
               kFinalReadinessRecoveryJson),
    JsonOmitEmpty("protocol_recovery", &Message::ProtocolRecovery, kJsonRaw),
    JsonOmitEmpty("provider_backoff", &Message::ProviderBackoff, kJsonRaw),
    JsonMember("tool_execution", &Message::ToolExecution, kToolExecutionJson),
    JsonOmitEmpty("tool_run_state", &Message::ToolRunState),
    JsonMember("mcp_app", &Message::McpApp, kMcpAppPresentationJson),
    JsonMember("vision_summary", &Message::VisionSummary, kVisionSummaryJson));

}  // namespace

base::Result<std::string> MarshalMessage(const Message& message) {
  return base::MarshalJsonFields(message, kMessageJson);
}
base::Result<std::string> MarshalToolCall(const ToolCall& call) {
  return base::MarshalJsonFields(call, kToolCallJson);
}
base::Result<std::string> MarshalProtocolRecoveryRecord(const ProtocolRecoveryRecord& record) {
  return base::MarshalJsonFields(record, kProtocolRecoveryRecordJson);
}
base::Result<std::string> MarshalServerSearchCall(const ServerSearchCall& call) {
  return base::MarshalJsonFields(call, kServerSearchCallJson);
}

base::Result<Message> UnmarshalMessage(std::string_view json) {
  return base::ParseJsonRecord(json, kMessageJson);
}
base::Result<ToolCall> UnmarshalToolCall(std::string_view json) {
  return base::ParseJsonRecord(json, kToolCallJson);
}
base::Result<ProtocolRecoveryRecord> UnmarshalProtocolRecoveryRecord(std::string_view json) {
  return base::ParseJsonRecord(json, kProtocolRecoveryRecordJson);
}

}  // namespace quillmar::transcript
