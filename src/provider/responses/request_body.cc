#include "provider/responses/request_body.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "provider/failures.h"
#include "provider/image_ref.h"
#include "provider/native_tool_search.h"
#include "provider/opencode_go.h"
#include "provider/reasoning_replay.h"
#include "provider/responses/client.h"
#include "provider/send_with_retry.h"
#include "provider/transcript_projection.h"
#include "transcript/transcript_normalize.h"

namespace quillmar::provider::responses {
namespace {

using Json = nlohmann::ordered_json;

// Stored web-search items larger than this are not replayed.
constexpr size_t kMaxReplayedSearchItemBytes = 512 * 1024;
// What an empty tool schema becomes.
constexpr std::string_view kEmptyToolSchema = R"({"properties":{},"type":"object"})";

// What the model may see of the request's messages, repaired for the vendor.
std::vector<transcript::Message> NormalizedMessages(const Request& request) {
  transcript::MessageList projected = ProjectMessages(request.Messages, false, false);
  return transcript::NormalizeMessages(*projected, true).Take();
}

std::string MappedEffort(const Client& client) {
  std::string effort = base::ToLower(base::TrimSpace(client.Effort()));
  if (client.Vendor() == kVendorDeepSeek) {
    std::string model = base::ToLower(base::TrimSpace(client.Model()));
    if ((model == "deepseek-v4-flash" || model == "deepseek-v4-pro") &&
        (effort == "medium" || effort == "xhigh")) {
      effort = "high";
    }
  }
  if (effort == "auto") return "";
  if (effort == "off" || effort == "disabled") return "none";
  return effort;
}

int64_t OutputBudget(const Client& client, const Request& request) {
  if (request.MaxTokens != 0) return request.MaxTokens;
  if (client.OutputBudget() != 0) return client.OutputBudget();
  if (client.Vendor() == kVendorMiMo) return AutoOutputBudget(client.Effort());
  if (client.Vendor() == kVendorDeepSeek) return 0;
  return client.Caps().DefaultMaxOutputTokens > 0 ? client.Caps().DefaultMaxOutputTokens : 0;
}

bool StartsWithSystem(const std::vector<transcript::Message>& messages) {
  return !messages.empty() && messages.front().Role == transcript::kRoleSystem;
}

Json ReasoningFromText(const transcript::Message& message, bool summary_required) {
  Json item{{"type", "reasoning"},
            {"content",
             Json::array({Json{{"type", "reasoning_text"}, {"text", message.ReasoningContent}}})}};
  if (!message.ReasoningId.empty()) item["id"] = message.ReasoningId;
  if (!message.ReasoningStatus.empty()) item["status"] = message.ReasoningStatus;
  if (summary_required) {
    item["summary"] =
        Json::array({Json{{"type", "summary_text"}, {"text", message.ReasoningContent}}});
  }
  return item;
}

void AppendAssistant(Json& items, const transcript::Message& message, bool native_web_search,
                     bool summary_required) {
  if (!AppendReasoningItems(items, message.ResponsesItems) && !message.ReasoningContent.empty()) {
    items.push_back(ReasoningFromText(message, summary_required));
  }
  if (native_web_search) {
    for (const transcript::RawJson& stored : message.ResponsesItems) {
      if (DecodeReplayableWebSearchItem(stored)) items.push_back(base::RawJson<Json>(stored));
    }
  }
  if (!message.Content.empty() || message.ToolCalls.empty()) {
    items.push_back(Json{{"role", "assistant"}, {"content", message.Content}});
  }
  for (const transcript::ToolCall& call : message.ToolCalls) {
    items.push_back(Json{{"type", "function_call"},
                         {"call_id", call.Id},
                         {"name", call.Name},
                         {"arguments", call.Arguments}});
  }
}

void AppendUser(Json& items, const transcript::Message& message, bool images_allowed) {
  if (images_allowed && !message.Images.empty()) {
    Json parts = Json::array();
    if (!message.Content.empty()) {
      parts.push_back(Json{{"type", "input_text"}, {"text", message.Content}});
    }
    size_t text_parts = parts.size();
    for (const std::string& image : message.Images) {
      if (std::optional<Json> part = InputImagePart(image)) parts.push_back(std::move(*part));
    }
    if (parts.size() > text_parts) {
      items.push_back(Json{{"role", message.Role}, {"content", std::move(parts)}});
      return;
    }
  }
  items.push_back(Json{{"role", message.Role}, {"content", message.Content}});
}

}  // namespace

std::optional<Json> InputImagePart(std::string_view image) {
  switch (ClassifyImage(image)) {
    case kImageRefDataUrl:
    case kImageRefHttpUrl:
      return Json{{"type", "input_image"}, {"image_url", image}};
    case kImageRefFileId:
      return Json{{"type", "input_image"}, {"file_id", image}};
    case kImageRefNone:
      break;
  }
  return std::nullopt;
}

bool AppendReasoningItems(Json& items, const std::vector<transcript::RawJson>& stored) {
  bool added = false;
  for (const transcript::RawJson& item : stored) {
    if (!IsReplayableResponsesReasoning(item)) continue;
    base::Result<nlohmann::json> parsed = base::ParseJson(item);
    if (!parsed || !parsed->is_object()) continue;
    items.push_back(base::RawJson<Json>(item));
    added = true;
  }
  return added;
}

std::optional<nlohmann::json> DecodeReplayableWebSearchItem(std::string_view item) {
  if (item.empty() || item.size() > kMaxReplayedSearchItemBytes) return std::nullopt;
  base::Result<nlohmann::json> parsed = base::ParseJson(item);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& object = *parsed;
  auto type = object.find("type");
  auto id = object.find("id");
  auto status = object.find("status");
  if (type == object.end() || !type->is_string() || *type != "web_search_call") return std::nullopt;
  if (id == object.end() || !id->is_string() ||
      base::TrimSpace(id->get_ref<const std::string&>()).empty()) {
    return std::nullopt;
  }
  if (status == object.end() || !status->is_string() || *status != "completed") return std::nullopt;
  return std::move(*parsed);
}

Json MessagesToInput(const std::vector<transcript::Message>& messages, bool images_allowed,
                     bool native_web_search, bool summary_required) {
  Json items = Json::array();
  for (const transcript::Message& message : messages) {
    if (message.Role == transcript::kRoleTool) {
      items.push_back(Json{{"type", "function_call_output"},
                           {"call_id", message.ToolCallId},
                           {"output", message.Content}});
    } else if (message.Role == transcript::kRoleAssistant) {
      AppendAssistant(items, message, native_web_search, summary_required);
    } else if (message.Role == transcript::kRoleUser) {
      AppendUser(items, message, images_allowed);
    } else if (message.Role == transcript::kRoleSystem) {
      items.push_back(Json{{"role", message.Role}, {"content", message.Content}});
    }
  }
  return items;
}

Json EncodeResponsesTools(const Client& client, const Request& request) {
  bool first_party = IsFirstPartyOpenAi(client.BaseUrl());
  Json tools = Json::array();
  if (request.ToolSearch && request.ToolSearch->Enabled && first_party) {
    tools.push_back(Json{{"type", "tool_search"}});
  }
  if (client.Search().NativeEnabled && !client.Search().ClientEnabled) {
    tools.push_back(Json{{"type", "web_search"}});
  }
  for (const ToolSchema& schema : request.Tools) {
    Json tool{{"type", "function"},
              {"name", schema.Name},
              {"description", schema.Description},
              {"parameters", base::RawJson<Json>(schema.Parameters.empty() ? kEmptyToolSchema
                                                                           : schema.Parameters)}};
    if (first_party && schema.Strict) tool["strict"] = true;
    if (first_party && schema.Deferred) tool["defer_loading"] = true;
    tools.push_back(std::move(tool));
  }
  return tools;
}

std::string ConversationDigest(const Client& client,
                               const std::vector<transcript::Message>& messages) {
  std::string instructions;
  std::vector<transcript::Message> conversation;
  if (StartsWithSystem(messages)) {
    instructions = messages.front().Content;
    conversation.assign(messages.begin() + 1, messages.end());
  } else {
    conversation = messages;
  }
  Json object = Json::object();
  if (!instructions.empty()) object["instructions"] = instructions;
  object["input"] = MessagesToInput(conversation, client.Vision(), client.Search().NativeEnabled,
                                    client.Caps().SummaryRequired);
  // Raw stored items are embedded verbatim first; reading the text back into
  // a key-sorted tree and encoding it again sorts the keys of every object.
  base::Result<std::string> text = base::EncodeJson(object);
  if (text) {
    if (base::Result<nlohmann::json> sorted = base::ParseJson(*text)) {
      text = base::EncodeJson(*sorted);
    }
  }
  // A conversation that cannot be encoded never matches a remembered digest.
  if (!text) return "";
  return base::Sha256Hex(*text);
}

bool CanUseStatefulContinuation(const Client& client,
                                const std::vector<transcript::Message>& messages,
                                std::string_view previous_id, std::string_view digest) {
  if (client.Mode() != "stateful" || previous_id.empty() || messages.empty()) return false;
  const transcript::Message& last = messages.back();
  if (last.Role != transcript::kRoleUser || !last.Images.empty()) return false;
  std::vector<transcript::Message> prefix(messages.begin(), messages.end() - 1);
  std::string prefix_digest = ConversationDigest(client, prefix);
  return !prefix_digest.empty() && prefix_digest == digest;
}

RequestBody BuildRequestBody(const Client& client, const Request& request) {
  RequestBody body;
  body.Messages = NormalizedMessages(request);
  Json& object = body.Object;
  object["model"] = client.Model();
  object["stream"] = true;
  if (std::string effort = MappedEffort(client); !effort.empty()) {
    object["reasoning"] = Json{{"effort", effort}};
  }
  if (int64_t budget = OutputBudget(client, request); budget > 0) {
    object["max_output_tokens"] = budget;
  }
  if (request.ResponseFormat && !request.ResponseFormat->Type.empty()) {
    object["text"] = Json{{"format", {{"type", request.ResponseFormat->Type}}}};
  }
  if (request.Temperature && !client.Caps().IgnoresTemperature) {
    object["temperature"] = *request.Temperature;
  }
  if (client.Search().NativeEnabled || !request.Tools.empty()) {
    object["tools"] = EncodeResponsesTools(client, request);
  }
  std::vector<transcript::Message> conversation = body.Messages;
  if (StartsWithSystem(conversation)) {
    if (!conversation.front().Content.empty())
      object["instructions"] = conversation.front().Content;
    conversation.erase(conversation.begin());
  }
  auto [previous_id, digest] = client.Continuation();
  if (CanUseStatefulContinuation(client, body.Messages, previous_id, digest)) {
    object["input"] = body.Messages.back().Content;
    object["previous_response_id"] = previous_id;
    body.Continuation = true;
    return body;
  }
  object["input"] = MessagesToInput(conversation, client.Vision(), client.Search().NativeEnabled,
                                    client.Caps().SummaryRequired);
  return body;
}

base::Result<http::Response> Send(Client& client, const base::Context& ctx, const Json& object) {
  base::Result<std::string> encoded = base::EncodeJson(object);
  if (!encoded) return base::Fail(base::Wrap(encoded.error(), "responses: marshal request"));
  std::string body = std::move(*encoded);
  RequestBuilder build = [&client,
                          &body](const base::Context& attempt) -> base::Result<http::Request> {
    http::Request request;
    request.Method = "POST";
    request.Url = client.RequestUrl();
    request.Body = body;
    request.Headers.Set("Content-Type", "application/json");
    request.Headers.Set("Authorization", client.Authorization());
    ApplyOpenCodeGoHeaders(attempt, request, client.BaseUrl(), client.IdentityHeaders());
    if (client.Caps().SessionCacheHeader) {
      request.Headers.Set("x-dashscope-session-cache", "enable");
    }
    return request;
  };
  return SendWithRetry(ctx, client.Http(), build, client.SendParameters());
}

bool IsStalePreviousResponseError(const base::Error& err) {
  const ApiError* api = base::As<ApiError>(err);
  if (api == nullptr || api->Status != 400) return false;
  std::string body = base::ToLower(api->Body);
  bool names_id = body.find("previous_response_id") != std::string::npos ||
                  body.find("previous response") != std::string::npos ||
                  body.find("response id") != std::string::npos;
  bool stale = body.find("not found") != std::string::npos ||
               body.find("invalid") != std::string::npos ||
               body.find("expired") != std::string::npos;
  return names_id && stale;
}

}  // namespace quillmar::provider::responses
