#include "provider/fakevendor/protocols.h"

namespace quillmar::provider::fakevendor {

using Json = nlohmann::ordered_json;

namespace {

constexpr int64_t kCreated = 1'700'000'000;

std::string Join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

Json ArgumentsObject(const AnswerToolCall& call) {
  Json input = Json::parse(Join(call.ArgumentPieces), nullptr, /*allow_exceptions=*/false);
  return input.is_discarded() ? Json::object() : input;
}

}  // namespace

Answer TextAnswer(std::string text) {
  Answer answer;
  answer.TextPieces.push_back(std::move(text));
  return answer;
}

std::string SseEvent(const nlohmann::json& data, const std::string& name) {
  std::string out;
  if (!name.empty()) out += "event: " + name + "\n";
  out += "data: " + data.dump() + "\n\n";
  return out;
}

namespace {

std::string SseEvent(const Json& data, const std::string& name = "") {
  std::string out;
  if (!name.empty()) out += "event: " + name + "\n";
  out += "data: " + data.dump() + "\n\n";
  return out;
}

}  // namespace

// ---- chat completions ------------------------------------------------------------

namespace {

Json ChatUsage(const Answer& a) {
  return Json{{"prompt_tokens", a.PromptTokens},
              {"completion_tokens", a.CompletionTokens},
              {"total_tokens", a.PromptTokens + a.CompletionTokens},
              {"prompt_tokens_details", {{"cached_tokens", a.CachedTokens}}},
              {"completion_tokens_details", {{"reasoning_tokens", a.ReasoningTokens}}}};
}

std::string ChatFinish(const Answer& a) {
  if (!a.FinishReason.empty()) return a.FinishReason;
  return a.ToolCalls.empty() ? "stop" : "tool_calls";
}

Json ChatChunk(const Answer& a, Json delta, Json finish = nullptr) {
  return Json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion.chunk"},
              {"created", kCreated},
              {"model", a.Model},
              {"choices", Json::array({Json{{"index", 0},
                                            {"delta", std::move(delta)},
                                            {"finish_reason", std::move(finish)}}})}};
}

}  // namespace

std::string ChatCompletionJson(const Answer& a) {
  Json message{{"role", "assistant"}, {"content", Join(a.TextPieces)}};
  if (!a.ReasoningPieces.empty()) message["reasoning_content"] = Join(a.ReasoningPieces);
  if (!a.ToolCalls.empty()) {
    Json calls = Json::array();
    for (const AnswerToolCall& call : a.ToolCalls) {
      calls.push_back(
          Json{{"id", call.Id},
               {"type", "function"},
               {"function", {{"name", call.Name}, {"arguments", Join(call.ArgumentPieces)}}}});
    }
    message["tool_calls"] = std::move(calls);
  }
  Json body{{"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"created", kCreated},
            {"model", a.Model},
            {"choices", Json::array({Json{{"index", 0},
                                          {"message", std::move(message)},
                                          {"finish_reason", ChatFinish(a)}}})}};
  if (a.Usage) body["usage"] = ChatUsage(a);
  return body.dump();
}

std::vector<std::string> ChatCompletionEvents(const Answer& a) {
  std::vector<std::string> events;
  events.push_back(SseEvent(ChatChunk(a, Json{{"role", "assistant"}, {"content", ""}})));
  for (const std::string& piece : a.ReasoningPieces) {
    events.push_back(SseEvent(ChatChunk(a, Json{{"reasoning_content", piece}})));
  }
  for (const std::string& piece : a.TextPieces) {
    events.push_back(SseEvent(ChatChunk(a, Json{{"content", piece}})));
  }
  for (size_t i = 0; i < a.ToolCalls.size(); ++i) {
    const AnswerToolCall& call = a.ToolCalls[i];
    Json start{{"index", i},
               {"id", call.Id},
               {"type", "function"},
               {"function", {{"name", call.Name}, {"arguments", ""}}}};
    events.push_back(SseEvent(ChatChunk(a, Json{{"tool_calls", Json::array({start})}})));
    for (const std::string& piece : call.ArgumentPieces) {
      Json delta{{"index", i}, {"function", {{"arguments", piece}}}};
      events.push_back(SseEvent(ChatChunk(a, Json{{"tool_calls", Json::array({delta})}})));
    }
  }
  events.push_back(SseEvent(ChatChunk(a, Json::object(), ChatFinish(a))));
  if (a.Usage) {
    Json usage{{"id", "chatcmpl-fake"},    {"object", "chat.completion.chunk"},
               {"created", kCreated},      {"model", a.Model},
               {"choices", Json::array()}, {"usage", ChatUsage(a)}};
    events.push_back(SseEvent(usage));
  }
  events.push_back("data: [DONE]\n\n");
  return events;
}

// ---- Messages --------------------------------------------------------------------

namespace {

std::string MessagesStop(const Answer& a) {
  if (!a.FinishReason.empty()) return a.FinishReason;
  return a.ToolCalls.empty() ? "end_turn" : "tool_use";
}

Json MessagesUsage(const Answer& a, int64_t output_tokens) {
  return Json{{"input_tokens", a.PromptTokens},
              {"cache_read_input_tokens", a.CachedTokens},
              {"output_tokens", output_tokens}};
}

}  // namespace

std::string MessagesJson(const Answer& a) {
  Json content = Json::array();
  if (!a.ReasoningPieces.empty()) {
    content.push_back(Json{{"type", "thinking"},
                           {"thinking", Join(a.ReasoningPieces)},
                           {"signature", a.ReasoningSignature}});
  }
  if (!a.TextPieces.empty())
    content.push_back(Json{{"type", "text"}, {"text", Join(a.TextPieces)}});
  for (const AnswerToolCall& call : a.ToolCalls) {
    content.push_back(Json{{"type", "tool_use"},
                           {"id", call.Id},
                           {"name", call.Name},
                           {"input", ArgumentsObject(call)}});
  }
  Json body{{"id", "msg_fake"},
            {"type", "message"},
            {"role", "assistant"},
            {"model", a.Model},
            {"content", std::move(content)},
            {"stop_reason", MessagesStop(a)},
            {"stop_sequence", nullptr}};
  if (a.Usage) body["usage"] = MessagesUsage(a, a.CompletionTokens);
  return body.dump();
}

std::vector<std::string> MessagesEvents(const Answer& a) {
  std::vector<std::string> events;
  Json message{{"id", "msg_fake"},         {"type", "message"},           {"role", "assistant"},
               {"model", a.Model},         {"content", Json::array()},    {"stop_reason", nullptr},
               {"stop_sequence", nullptr}, {"usage", MessagesUsage(a, 1)}};
  events.push_back(
      SseEvent(Json{{"type", "message_start"}, {"message", message}}, "message_start"));
  int index = 0;
  auto block = [&](Json start, const std::vector<Json>& deltas) {
    events.push_back(SseEvent(
        Json{
            {"type", "content_block_start"}, {"index", index}, {"content_block", std::move(start)}},
        "content_block_start"));
    for (const Json& delta : deltas) {
      events.push_back(
          SseEvent(Json{{"type", "content_block_delta"}, {"index", index}, {"delta", delta}},
                   "content_block_delta"));
    }
    events.push_back(
        SseEvent(Json{{"type", "content_block_stop"}, {"index", index}}, "content_block_stop"));
    ++index;
  };
  if (!a.ReasoningPieces.empty()) {
    std::vector<Json> deltas;
    for (const std::string& piece : a.ReasoningPieces) {
      deltas.push_back(Json{{"type", "thinking_delta"}, {"thinking", piece}});
    }
    if (!a.ReasoningSignature.empty()) {
      deltas.push_back(Json{{"type", "signature_delta"}, {"signature", a.ReasoningSignature}});
    }
    block(Json{{"type", "thinking"}, {"thinking", ""}}, deltas);
  }
  if (!a.TextPieces.empty()) {
    std::vector<Json> deltas;
    for (const std::string& piece : a.TextPieces) {
      deltas.push_back(Json{{"type", "text_delta"}, {"text", piece}});
    }
    block(Json{{"type", "text"}, {"text", ""}}, deltas);
  }
  for (const AnswerToolCall& call : a.ToolCalls) {
    std::vector<Json> deltas;
    for (const std::string& piece : call.ArgumentPieces) {
      deltas.push_back(Json{{"type", "input_json_delta"}, {"partial_json", piece}});
    }
    block(
        Json{{"type", "tool_use"}, {"id", call.Id}, {"name", call.Name}, {"input", Json::object()}},
        deltas);
  }
  Json delta{{"type", "message_delta"},
             {"delta", {{"stop_reason", MessagesStop(a)}, {"stop_sequence", nullptr}}}};
  if (a.Usage) delta["usage"] = Json{{"output_tokens", a.CompletionTokens}};
  events.push_back(SseEvent(delta, "message_delta"));
  events.push_back(SseEvent(Json{{"type", "message_stop"}}, "message_stop"));
  return events;
}

// ---- Responses -------------------------------------------------------------------

namespace {

struct ResponsesItems {
  std::vector<Json> Done;  // finished output items, in order
};

Json ResponsesUsage(const Answer& a) {
  return Json{{"input_tokens", a.PromptTokens},
              {"input_tokens_details", {{"cached_tokens", a.CachedTokens}}},
              {"output_tokens", a.CompletionTokens},
              {"output_tokens_details", {{"reasoning_tokens", a.ReasoningTokens}}},
              {"total_tokens", a.PromptTokens + a.CompletionTokens}};
}

std::vector<Json> FinishedItems(const Answer& a) {
  std::vector<Json> items;
  if (!a.ReasoningPieces.empty()) {
    items.push_back(Json{{"id", "rs_fake"},
                         {"type", "reasoning"},
                         {"summary", Json::array({Json{{"type", "summary_text"},
                                                       {"text", Join(a.ReasoningPieces)}}})}});
  }
  if (!a.TextPieces.empty()) {
    items.push_back(Json{{"id", "msg_fake"},
                         {"type", "message"},
                         {"role", "assistant"},
                         {"status", "completed"},
                         {"content", Json::array({Json{{"type", "output_text"},
                                                       {"text", Join(a.TextPieces)},
                                                       {"annotations", Json::array()}}})}});
  }
  for (size_t i = 0; i < a.ToolCalls.size(); ++i) {
    const AnswerToolCall& call = a.ToolCalls[i];
    items.push_back(Json{{"id", "fc_" + std::to_string(i + 1)},
                         {"type", "function_call"},
                         {"status", "completed"},
                         {"call_id", call.Id},
                         {"name", call.Name},
                         {"arguments", Join(call.ArgumentPieces)}});
  }
  return items;
}

Json ResponseObject(const Answer& a, const std::string& status, const std::vector<Json>& output) {
  Json response{{"id", "resp_fake"}, {"object", "response"}, {"created_at", kCreated},
                {"status", status},  {"model", a.Model},     {"output", output}};
  if (status == "completed" && a.Usage) response["usage"] = ResponsesUsage(a);
  return response;
}

}  // namespace

std::string ResponsesJson(const Answer& a) {
  return ResponseObject(a, "completed", FinishedItems(a)).dump();
}

std::vector<std::string> ResponsesEvents(const Answer& a) {
  std::vector<std::string> events;
  int sequence = 0;
  auto emit = [&](const std::string& type, Json fields) {
    Json event{{"type", type}, {"sequence_number", sequence++}};
    for (auto& [key, value] : fields.items()) event[key] = value;
    events.push_back(SseEvent(event, type));
  };
  emit("response.created", Json{{"response", ResponseObject(a, "in_progress", {})}});
  std::vector<Json> items = FinishedItems(a);
  int output_index = 0;
  size_t item = 0;
  if (!a.ReasoningPieces.empty()) {
    emit(
        "response.output_item.added",
        Json{{"output_index", output_index},
             {"item", Json{{"id", "rs_fake"}, {"type", "reasoning"}, {"summary", Json::array()}}}});
    for (const std::string& piece : a.ReasoningPieces) {
      emit("response.reasoning_summary_text.delta", Json{{"item_id", "rs_fake"},
                                                         {"output_index", output_index},
                                                         {"summary_index", 0},
                                                         {"delta", piece}});
    }
    emit("response.output_item.done",
         Json{{"output_index", output_index}, {"item", items[item++]}});
    ++output_index;
  }
  if (!a.TextPieces.empty()) {
    Json added{{"id", "msg_fake"},
               {"type", "message"},
               {"role", "assistant"},
               {"status", "in_progress"},
               {"content", Json::array()}};
    emit("response.output_item.added", Json{{"output_index", output_index}, {"item", added}});
    for (const std::string& piece : a.TextPieces) {
      emit("response.output_text.delta", Json{{"item_id", "msg_fake"},
                                              {"output_index", output_index},
                                              {"content_index", 0},
                                              {"delta", piece}});
    }
    if (a.ResponsesUnfinished) return events;
    emit("response.output_text.done", Json{{"item_id", "msg_fake"},
                                           {"output_index", output_index},
                                           {"content_index", 0},
                                           {"text", Join(a.TextPieces)}});
    emit("response.output_item.done",
         Json{{"output_index", output_index}, {"item", items[item++]}});
    ++output_index;
  }
  for (size_t i = 0; i < a.ToolCalls.size(); ++i) {
    const AnswerToolCall& call = a.ToolCalls[i];
    std::string id = "fc_" + std::to_string(i + 1);
    Json added{{"id", id},           {"type", "function_call"}, {"status", "in_progress"},
               {"call_id", call.Id}, {"name", call.Name},       {"arguments", ""}};
    emit("response.output_item.added", Json{{"output_index", output_index}, {"item", added}});
    for (const std::string& piece : call.ArgumentPieces) {
      emit("response.function_call_arguments.delta",
           Json{{"item_id", id}, {"output_index", output_index}, {"delta", piece}});
    }
    emit("response.function_call_arguments.done", Json{{"item_id", id},
                                                       {"output_index", output_index},
                                                       {"arguments", Join(call.ArgumentPieces)}});
    emit("response.output_item.done",
         Json{{"output_index", output_index}, {"item", items[item++]}});
    ++output_index;
  }
  emit("response.completed", Json{{"response", ResponseObject(a, "completed", items)}});
  return events;
}

// ---- errors ------------------------------------------------------------------------

std::string OpenAiErrorJson(const std::string& message, const std::string& type,
                            const std::string& code) {
  Json error{
      {"message", message}, {"type", type}, {"code", code.empty() ? Json(nullptr) : Json(code)}};
  return Json{{"error", error}}.dump();
}

std::string AnthropicErrorJson(const std::string& type, const std::string& message) {
  return Json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
}

}  // namespace quillmar::provider::fakevendor
