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
  std::string id;
  std::string name;
  std::vector<std::string> argument_pieces;  // joined, the argument JSON
};

// What the model answers; pieces are streamed one event each.
struct Answer {
  std::string model = "fake-model";
  std::vector<std::string> reasoning_pieces;
  std::string reasoning_signature;  // Messages thinking signature
  std::vector<std::string> text_pieces;
  std::vector<AnswerToolCall> tool_calls;
  int64_t prompt_tokens = 10;
  int64_t completion_tokens = 5;
  int64_t cached_tokens = 0;
  int64_t reasoning_tokens = 0;
  bool usage = true;  // report usage
  // Protocol's own word when empty: "stop"/"tool_calls", "end_turn"/"tool_use".
  std::string finish_reason;
};

// A text-only answer.
Answer TextAnswer(std::string text);

// One "data: <json>\n\n" event, or with a name "event: <name>\ndata: ...".
std::string SseEvent(const nlohmann::json& data, const std::string& name = "");

// OpenAI-compatible chat completions.
std::string ChatCompletionJSON(const Answer& answer);
std::vector<std::string> ChatCompletionEvents(const Answer& answer);  // ends with [DONE]
// Anthropic Messages.
std::string MessagesJSON(const Answer& answer);
std::vector<std::string> MessagesEvents(const Answer& answer);
// Responses.
std::string ResponsesJSON(const Answer& answer);
std::vector<std::string> ResponsesEvents(const Answer& answer);

// Error bodies: {"error":{"message","type","code"}} for chat completions and
// Responses, {"type":"error","error":{"type","message"}} for Messages.
std::string OpenAIErrorJSON(const std::string& message, const std::string& type,
                            const std::string& code = "");
std::string AnthropicErrorJSON(const std::string& type, const std::string& message);

}  // namespace quillmar::provider::fakevendor
