// The field lists of Message and its nested records: one list per record
// drives the encoder, the full decoder (message_json.cc) and the one-pass
// line decoder of the session's event log, so that every reader spells,
// orders and omits the keys the way the encoder writes them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_fields.h"
#include "transcript/message.h"
#include "transcript/shared_record_json.h"

namespace quillmar::transcript {

namespace detail {
using McpCsp = std::map<std::string, std::vector<std::string>>;

inline void WriteCsp(base::JsonWriter& w, const McpCsp& csp) {
  w.BeginObject();
  for (const auto& [directive, sources] : csp) {
    w.Key(directive).BeginArray();
    for (const std::string& source : sources) w.String(source);
    w.EndArray();
  }
  w.EndObject();
}

// Directives map to lists of sources; a null list reads as an empty one.
inline base::Result<McpCsp> ReadCsp(const nlohmann::json& value) {
  const base::Error mismatch = base::New("json: cannot unmarshal csp of MCPAppPresentation");
  if (!value.is_object()) return base::Fail(mismatch);
  McpCsp csp;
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

inline constexpr base::JsonCodec<McpCsp> kCspJson{&WriteCsp, &ReadCsp};

}  // namespace detail

inline constexpr auto kThinkingBlockJson =
    base::JsonFields<ThinkingBlock>("ThinkingBlock", base::JsonMember("type", &ThinkingBlock::Type),
                                    base::JsonOmitEmpty("thinking", &ThinkingBlock::Thinking),
                                    base::JsonOmitEmpty("signature", &ThinkingBlock::Signature),
                                    base::JsonOmitEmpty("data", &ThinkingBlock::Data));

inline constexpr auto kServerSearchHitJson = base::JsonFields<ServerSearchHit>(
    "ServerSearchHit", base::JsonOmitEmpty("title", &ServerSearchHit::Title),
    base::JsonOmitEmpty("url", &ServerSearchHit::Url));

inline constexpr auto kServerSearchCallJson = base::JsonFields<ServerSearchCall>(
    "ServerSearchCall", base::JsonOmitEmpty("sources_status", &ServerSearchCall::SourcesStatus),
    base::JsonMember("id", &ServerSearchCall::Id),
    base::JsonOmitEmpty("query", &ServerSearchCall::Query),
    base::JsonOmitEmpty("results", &ServerSearchCall::Results, kServerSearchHitJson),
    base::JsonOmitEmpty("raw", &ServerSearchCall::Raw, base::kJsonRaw));

inline constexpr auto kWriteRecoveryCheckJson = base::JsonFields<WriteRecoveryCheck>(
    "WriteRecoveryCheck", base::JsonMember("call_id", &WriteRecoveryCheck::CallId),
    base::JsonMember("path", &WriteRecoveryCheck::Path),
    base::JsonMember("state", &WriteRecoveryCheck::State));

inline constexpr auto kInterruptedToolSummaryJson = base::JsonFields<InterruptedToolSummary>(
    "InterruptedToolSummary", base::JsonOmitEmpty("id", &InterruptedToolSummary::Id),
    base::JsonMember("name", &InterruptedToolSummary::Name),
    base::JsonOmitEmpty("files", &InterruptedToolSummary::Files),
    base::JsonOmitEmpty("added", &InterruptedToolSummary::Added),
    base::JsonOmitEmpty("removed", &InterruptedToolSummary::Removed));

inline constexpr auto kInterruptedTurnRecoveryJson = base::JsonFields<InterruptedTurnRecovery>(
    "InterruptedTurnRecovery",
    base::JsonOmitEmpty("write_checks", &InterruptedTurnRecovery::WriteChecks,
                        kWriteRecoveryCheckJson),
    base::JsonOmitEmpty("satisfied_writes", &InterruptedTurnRecovery::SatisfiedWrites),
    base::JsonOmitEmpty("pending", &InterruptedTurnRecovery::Pending),
    base::JsonOmitEmpty("completed_tools", &InterruptedTurnRecovery::CompletedTools,
                        kInterruptedToolSummaryJson),
    base::JsonOmitEmpty("interrupted_tools", &InterruptedTurnRecovery::InterruptedTools),
    base::JsonOmitEmpty("not_started_tools", &InterruptedTurnRecovery::NotStartedTools,
                        kInterruptedToolSummaryJson),
    base::JsonOmitEmpty("unknown_tools", &InterruptedTurnRecovery::UnknownTools,
                        kInterruptedToolSummaryJson),
    base::JsonOmitEmpty("dropped_partial_text", &InterruptedTurnRecovery::DroppedPartialText),
    base::JsonOmitEmpty("dropped_partial_reasoning",
                        &InterruptedTurnRecovery::DroppedPartialReasoning));

inline constexpr auto kFinalReadinessRecoveryJson = base::JsonFields<FinalReadinessRecovery>(
    "FinalReadinessRecovery", base::JsonOmitEmpty("pending", &FinalReadinessRecovery::Pending),
    base::JsonOmitEmpty("missing", &FinalReadinessRecovery::Missing),
    base::JsonOmitEmpty("checkpoint", &FinalReadinessRecovery::Checkpoint, base::kJsonRaw));

inline constexpr auto kToolExecutionJson = ToolExecutionJsonFields("ToolExecution");

inline constexpr auto kMcpAppPresentationJson = base::JsonFields<McpAppPresentation>(
    "MCPAppPresentation", base::JsonMember("server", &McpAppPresentation::Server),
    base::JsonMember("tool", &McpAppPresentation::Tool),
    base::JsonMember("generation", &McpAppPresentation::Generation),
    base::JsonOmitEmpty("resourceUri", &McpAppPresentation::ResourceUri),
    base::JsonOmitEmpty("csp", &McpAppPresentation::Csp, detail::kCspJson),
    base::JsonOmitEmpty("rawResult", &McpAppPresentation::RawResult, base::kJsonRaw),
    base::JsonOmitEmpty("structured", &McpAppPresentation::Structured, base::kJsonRaw));

// A list without digests is written as null, like the other always-written lists.
inline constexpr auto kVisionSummaryJson = base::JsonFields<VisionSummary>(
    "VisionSummary", base::JsonMember("version", &VisionSummary::Version),
    base::JsonMember("prompt_version", &VisionSummary::PromptVersion),
    base::JsonMember("model_ref", &VisionSummary::ModelRef),
    base::JsonNullWhenEmpty("image_digests", &VisionSummary::ImageDigests),
    base::JsonMember("summary", &VisionSummary::Summary),
    base::JsonMember("created_at", &VisionSummary::CreatedAt));

inline constexpr auto kToolCallJson = base::JsonFields<ToolCall>(
    "ToolCall", base::JsonOmitEmpty("write_intents", &ToolCall::WriteIntents, base::kJsonRaw),
    base::JsonMember("id", &ToolCall::Id), base::JsonMember("name", &ToolCall::Name),
    base::JsonMember("arguments", &ToolCall::Arguments),
    base::JsonOmitEmpty("thought_signature", &ToolCall::ThoughtSignature),
    base::JsonOmitEmpty("diff", &ToolCall::Diff), base::JsonOmitEmpty("added", &ToolCall::Added),
    base::JsonOmitEmpty("removed", &ToolCall::Removed),
    base::JsonOmitEmpty("resolved_name", &ToolCall::ResolvedName),
    base::JsonOmitEmpty("capability_id", &ToolCall::CapabilityId),
    base::JsonMember("resolved_read_only", &ToolCall::ResolvedReadOnly));

inline constexpr auto kProtocolRecoveryRecordJson = base::JsonFields<ProtocolRecoveryRecord>(
    "ProtocolRecoveryRecord",
    base::JsonOmitEmpty("evidence", &ProtocolRecoveryRecord::Evidence, base::kJsonRaw),
    base::JsonOmitEmpty("projected", &ProtocolRecoveryRecord::Projected, base::kJsonRaw),
    base::JsonMember("version", &ProtocolRecoveryRecord::Version),
    base::JsonMember("id", &ProtocolRecoveryRecord::Id),
    base::JsonMember("state", &ProtocolRecoveryRecord::State),
    base::JsonMember("scope", &ProtocolRecoveryRecord::Scope),
    base::JsonMember("fingerprint", &ProtocolRecoveryRecord::Fingerprint),
    base::JsonMember("prefix", &ProtocolRecoveryRecord::Prefix),
    base::JsonMember("count", &ProtocolRecoveryRecord::Count),
    base::JsonMember("anchor", &ProtocolRecoveryRecord::Anchor),
    base::JsonMember("run", &ProtocolRecoveryRecord::Run));

inline constexpr auto kMessageJson = base::JsonFields<Message>(
    "Message", base::JsonMember("role", &Message::Role),
    base::JsonOmitEmpty("origin", &Message::Origin),
    base::JsonOmitEmpty("content", &Message::Content),
    base::JsonOmitEmpty("raw_content", &Message::RawContent),
    base::JsonOmitEmpty("provider_content", &Message::ProviderContent),
    base::JsonOmitEmpty("images", &Message::Images),
    base::JsonOmitEmpty("reasoning_content", &Message::ReasoningContent),
    base::JsonOmitEmpty("reasoning_id", &Message::ReasoningId),
    base::JsonOmitEmpty("reasoning_status", &Message::ReasoningStatus),
    base::JsonOmitEmpty("reasoning_signature", &Message::ReasoningSignature),
    base::JsonOmitEmpty("reasoning_state", &Message::ReasoningState),
    base::JsonOmitEmpty("thinking_blocks", &Message::ThinkingBlocks, kThinkingBlockJson),
    base::JsonOmitEmpty("tool_calls", &Message::ToolCalls, kToolCallJson),
    base::JsonOmitEmpty("responses_items", &Message::ResponsesItems, base::kJsonRaw),
    base::JsonOmitEmpty("server_search", &Message::ServerSearch, kServerSearchCallJson),
    base::JsonOmitEmpty("tool_call_id", &Message::ToolCallId),
    base::JsonOmitEmpty("name", &Message::Name),
    base::JsonOmitEmpty("memoryCitations", &Message::MemoryCitations, kMemoryCitationJson),
    base::JsonOmitEmpty("workDurationMs", &Message::WorkDurationMs),
    base::JsonOmitEmpty("createdAt", &Message::CreatedAt),
    base::JsonOmitEmpty("edited", &Message::Edited),
    base::JsonOmitEmpty("original", &Message::Original),
    base::JsonOmitEmpty("local_only", &Message::LocalOnly),
    base::JsonMember("decision_receipt", &Message::DecisionReceipt, kDecisionReceiptJson),
    base::JsonOmitEmpty("decision_receipts", &Message::DecisionReceipts, kDecisionReceiptJson),
    base::JsonMember("interrupted_turn", &Message::InterruptedTurn, kInterruptedTurnRecoveryJson),
    base::JsonMember("final_readiness_recovery", &Message::FinalReadinessRecovery,
                     kFinalReadinessRecoveryJson),
    base::JsonOmitEmpty("protocol_recovery", &Message::ProtocolRecovery, base::kJsonRaw),
    base::JsonOmitEmpty("provider_backoff", &Message::ProviderBackoff, base::kJsonRaw),
    base::JsonMember("tool_execution", &Message::ToolExecution, kToolExecutionJson),
    base::JsonOmitEmpty("tool_run_state", &Message::ToolRunState),
    base::JsonMember("mcp_app", &Message::McpApp, kMcpAppPresentationJson),
    base::JsonMember("vision_summary", &Message::VisionSummary, kVisionSummaryJson));

}  // namespace quillmar::transcript
