// Reply bodies of the three vendor protocols, as a well-behaved vendor
// sends them: whole JSON answers, server-sent-event streams, and error
// bodies. Tests build their scripted replies from these and tamper with
// them where a fault is wanted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "provider/fakevendor/server.h"

namespace quillmar::provider::fakevendor {

struct AnswerToolCall {
  std::string Id;
  std::string Name;
  std::vector<std::string> ArgumentPieces;  // joined, the argument JSON
};

// What the model answers; pieces are streamed one event each.
struct Answer {
  std::string Model = "fake-model";
  std::vector<std::string> ReasoningPieces;
  std::string ReasoningSignature;  // Messages thinking signature
  std::vector<std::string> TextPieces;
  std::vector<AnswerToolCall> ToolCalls;
  int64_t PromptTokens = 10;
  int64_t CompletionTokens = 5;
  int64_t CachedTokens = 0;
  int64_t ReasoningTokens = 0;
  bool Usage = true;  // report usage
  // Protocol's own word when empty: "stop"/"tool_calls", "end_turn"/"tool_use".
  std::string FinishReason;
  // Responses only: the stream stops after the text deltas, without the
  // closing events, which repeat the whole text. For a consumer that never
  // reads that far, of a reply of many megabytes that is costly to build.
  bool ResponsesUnfinished = false;
};

// A text-only answer.
Answer TextAnswer(std::string text);

// One "data: <json>\n\n" event, or with a name "event: <name>\ndata: ...".
std::string SseEvent(const nlohmann::json& data, const std::string& name = "");

// OpenAI-compatible chat completions.
std::string ChatCompletionJson(const Answer& answer);
std::vector<std::string> ChatCompletionEvents(const Answer& answer);  // ends with [DONE]
// Anthropic Messages.
std::string MessagesJson(const Answer& answer);
std::vector<std::string> MessagesEvents(const Answer& answer);
// Responses.
std::string ResponsesJson(const Answer& answer);
std::vector<std::string> ResponsesEvents(const Answer& answer);

// Error bodies: {"error":{"message","type","code"}} for chat completions and
// Responses, {"type":"error","error":{"type","message"}} for Messages.
std::string OpenAiErrorJson(const std::string& message, const std::string& type,
                            const std::string& code = "");
std::string AnthropicErrorJson(const std::string& type, const std::string& message);

}  // namespace quillmar::provider::fakevendor
