#include "provider/openai/request_encoding.h"

#include "base/ascii.h"
#include "base/json.h"
#include "base/text.h"
#include "provider/image_ref.h"
#include "provider/openai/reasoning_policy.h"
#include "provider/opencode_go.h"
#include "provider/tool_schema.h"
#include "provider/transcript_normalize.h"
#include "provider/vendors.h"

namespace quillmar::provider::openai::detail {

namespace {

constexpr std::string_view kToolImagesText = "Images returned by the preceding tool call(s):";

// Whether an assistant message carries its reasoning text back.
bool SendsReasoning(const Settings& s, const transcript::Message& m) {
  bool has_text = !m.ReasoningContent.empty();
  bool has_calls = !m.ToolCalls.empty();
  if (s.kimiK3) return has_text || has_calls;
  if (s.deepseek || (s.thinkingType == "enabled" && !s.zhipu)) {
    return ((has_text || has_calls) && RequiresToolCallReasoning(s)) || has_text;
  }
  if (s.zhipu) return has_text || (GLMThinkingEnabled(s) && has_calls);
  return false;
}

ChatMessage ToolImagesMessage(const Settings& s, const std::vector<std::string>& images) {
  ChatMessage user;
  user.role = std::string(transcript::RoleUser);
  user.contentKind = ChatMessage::ContentKind::Parts;
  user.parts = ImageContentParts(std::string(kToolImagesText), images, s.visionDetail);
  return user;
}

bool IsGeminiPiece(std::string_view piece) {
  if (piece == "gemini") return true;
  return piece.starts_with("gemini-") || piece.starts_with("gemini_");
}

void WriteMessage(base::JsonWriter& w, const ChatMessage& m) {
  w.BeginObject();
  w.Field("role", m.role);
  w.Key("content");
  switch (m.contentKind) {
    case ChatMessage::ContentKind::Text:
      w.String(m.content);
      break;
    case ChatMessage::ContentKind::Null:
      w.Null();
      break;
    case ChatMessage::ContentKind::Parts:
      w.BeginArray();
      for (const ChatContentPart& part : m.parts) {
        w.BeginObject();
        w.Field("type", part.type);
        w.FieldOmitEmpty("text", part.text);
        if (!part.imageURL.empty() || part.type == "image_url") {
          w.Key("image_url").BeginObject();
          w.Field("url", part.imageURL);
          w.FieldOmitEmpty("detail", part.detail);
          w.EndObject();
        }
        w.FieldOmitEmpty("file_id", part.fileID);
        w.EndObject();
      }
      w.EndArray();
      break;
  }
  if (m.prefix) w.Field("prefix", true);
  if (m.reasoningContent) w.Field("reasoning_content", *m.reasoningContent);
  if (!m.toolCalls.empty()) {
    w.Key("tool_calls").BeginArray();
    for (const ChatToolCall& call : m.toolCalls) {
      w.BeginObject();
      w.FieldOmitEmpty("id", call.id);
      w.FieldOmitEmpty("type", call.type);
      if (!call.googleThoughtSignature.empty()) {
        w.Key("extra_content").BeginObject().Key("google").BeginObject();
        w.Field("thought_signature", call.googleThoughtSignature);
        w.EndObject().EndObject();
      }
      w.Key("function").BeginObject();
      w.Field("name", call.name);
      w.Field("arguments", call.arguments);
      w.EndObject();
      w.EndObject();
    }
    w.EndArray();
  }
  w.FieldOmitEmpty("tool_call_id", m.toolCallID);
  if (m.name) w.Field("name", *m.name);
  w.EndObject();
}

}  // namespace

bool UsesGeminiThoughtSignatures(std::string_view base_url, std::string_view model) {
  if (IsGeminiAPI(base_url)) return true;
  std::string id = base::ToLower(base::TrimSpace(model));
  size_t start = 0;
  for (size_t i = 0; i <= id.size(); ++i) {
    if (i == id.size() || id[i] == '/' || id[i] == ':') {
      if (IsGeminiPiece(std::string_view(id).substr(start, i - start))) return true;
      start = i + 1;
    }
  }
  return false;
}

std::vector<ChatContentPart> ImageContentParts(const std::string& text,
                                               const std::vector<std::string>& images,
                                               const std::string& detail) {
  std::vector<ChatContentPart> parts;
  if (!text.empty()) parts.push_back({.type = "text", .text = text});
  for (const std::string& image : images) {
    switch (ClassifyImage(image)) {
      case ImageRefDataURL:
      case ImageRefHTTPURL:
        parts.push_back({.type = "image_url", .imageURL = image, .detail = detail});
        break;
      case ImageRefFileID:
        parts.push_back({.type = "file", .fileID = image});
        break;
      case ImageRefNone:
        break;
    }
  }
  return parts;
}

std::vector<ChatTool> EncodeChatTools(bool mimo, const std::vector<ToolSchema>& tools) {
  std::vector<ChatTool> out;
  out.reserve(tools.size());
  for (const ToolSchema& tool : tools) {
    ChatTool chat;
    chat.name = tool.Name;
    chat.description = tool.Description;
    chat.strict = tool.Strict;
    chat.deferLoading = tool.Deferred;
    chat.parameters =
        base::TrimSpace(tool.Parameters).empty() ? CanonicalizeSchema("") : tool.Parameters;
    // MiMo validates schemas as draft 2020-12, where a tuple "items" array
    // is no longer valid.
    if (mimo) chat.parameters = NormalizeLegacyTupleItemsForDraft202012(chat.parameters);
    out.push_back(std::move(chat));
  }
  return out;
}

nlohmann::json OmitExtraBodyFields(const nlohmann::json& extra,
                                   std::initializer_list<std::string_view> keys) {
  if (!extra.is_object()) return nullptr;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : extra.items()) {
    std::string lower = base::ToLower(base::TrimSpace(key));
    bool omitted = false;
    for (std::string_view k : keys) omitted = omitted || lower == k;
    if (!omitted) out[key] = value;
  }
  if (out.empty()) return nullptr;
  return out;
}

ChatRequest BuildRequest(const Settings& s, const Request& request) {
  ChatRequest out;
  out.model = s.model;
  MessageList messages = SanitizeToolPairing(request.Messages);
  const bool signatures = UsesGeminiThoughtSignatures(s.baseURL, s.model);
  const bool deepseek_base = IsDeepSeek(s.baseURL);
  std::vector<std::string> pending_images;
  out.messages.reserve(messages->size() + 1);
  for (const transcript::Message& m : *messages) {
    if (!pending_images.empty() && m.Role != transcript::RoleTool) {
      out.messages.push_back(ToolImagesMessage(s, pending_images));
      pending_images.clear();
    }
    ChatMessage chat;
    chat.role = m.Role;
    chat.toolCallID = m.ToolCallID;
    if (m.Role == transcript::RoleTool) chat.name = m.Name;
    if (m.Role == transcript::RoleAssistant && SendsReasoning(s, m))
      chat.reasoningContent = m.ReasoningContent;
    for (const transcript::ToolCall& call : m.ToolCalls) {
      ChatToolCall wire{
          .id = call.ID, .type = "function", .name = call.Name, .arguments = call.Arguments};
      if (signatures) wire.googleThoughtSignature = call.ThoughtSignature;
      chat.toolCalls.push_back(std::move(wire));
    }
    if (s.vision && m.Role == transcript::RoleUser && !m.Images.empty()) {
      chat.contentKind = ChatMessage::ContentKind::Parts;
      chat.parts = ImageContentParts(m.Content, m.Images, s.visionDetail);
    } else if (m.Role == transcript::RoleAssistant && !m.ToolCalls.empty() && m.Content.empty()) {
      chat.contentKind = ChatMessage::ContentKind::Null;
    } else {
      chat.content = m.Content;
    }
    out.messages.push_back(std::move(chat));
    if (s.vision && m.Role == transcript::RoleTool && !deepseek_base) {
      pending_images.insert(pending_images.end(), m.Images.begin(), m.Images.end());
    }
  }
  if (!pending_images.empty()) out.messages.push_back(ToolImagesMessage(s, pending_images));

  out.tools = EncodeChatTools(s.mimo, request.Tools);
  int64_t budget = request.MaxTokens != 0 ? request.MaxTokens : s.maxOutputTokens;
  if (budget < 0) budget = 0;
  std::string effort = RequestEffort(s, request.EffortOverride);
  if (s.kimiK3 && effort.empty()) effort = "max";
  out.temperature = request.Temperature;
  out.maxTokens = budget;
  out.reasoningEffort = effort;
  out.extraBody = s.extraBody;

  if (s.kimiK3) {
    out.temperature.reset();
    out.maxTokens = 0;
    out.maxCompletionTokens = budget;
    out.extraBody =
        OmitExtraBodyFields(out.extraBody, {"temperature", "top_p", "n", "presence_penalty",
                                            "frequency_penalty", "max_completion_tokens"});
  } else if (IsOpenAI(s.baseURL)) {
    out.maxTokens = 0;
    out.maxCompletionTokens = budget;
  } else if (s.deepseek) {
    bool disabled = s.thinkingType == "disabled" ||
                    base::EqualFoldAscii(base::TrimSpace(request.EffortOverride), "disabled");
    out.thinking = disabled ? "disabled" : "enabled";
    if (disabled) out.reasoningEffort.clear();
  } else if (s.minimax) {
    out.thinking = s.effort.empty() ? "adaptive" : s.effort;
    out.reasoningEffort.clear();
  } else if (s.zhipu) {
    out.thinking =
        !s.thinkingType.empty() ? s.thinkingType : (!s.effort.empty() ? s.effort : "enabled");
    out.reasoningEffort.clear();
  } else if (s.longcat) {
    out.thinking =
        !s.effort.empty() ? s.effort : (!s.thinkingType.empty() ? s.thinkingType : "enabled");
    out.reasoningEffort.clear();
  } else if (!s.thinkingType.empty()) {
    out.thinking = s.thinkingType;
  }
  return out;
}

ChatRequest BuildPrefixRequest(const Settings& s, const std::string& answer,
                               const std::string& reasoning, const Request& request) {
  ChatRequest out = BuildRequest(s, request);
  ChatMessage prefix;
  prefix.role = std::string(transcript::RoleAssistant);
  prefix.content = answer;
  prefix.prefix = true;
  if (s.deepseek && s.thinkingType != "disabled") prefix.reasoningContent = reasoning;
  out.messages.push_back(std::move(prefix));
  return out;
}

base::Result<std::string> MarshalChatRequest(const ChatRequest& r) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("model", r.model);
  w.Key("messages").BeginArray();
  for (const ChatMessage& m : r.messages) WriteMessage(w, m);
  w.EndArray();
  if (!r.tools.empty()) {
    w.Key("tools").BeginArray();
    for (const ChatTool& tool : r.tools) {
      w.BeginObject();
      w.Field("type", "function");
      w.Key("function").BeginObject();
      w.Field("name", tool.name);
      w.FieldOmitEmpty("description", tool.description);
      w.RawFieldOmitEmpty("parameters", tool.parameters);
      if (tool.strict) w.Field("strict", true);
      w.EndObject();
      if (tool.deferLoading) w.Field("defer_loading", true);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Field("stream", true);
  w.Key("stream_options").BeginObject().Field("include_usage", true).EndObject();
  if (r.temperature) w.Field("temperature", *r.temperature);
  w.FieldOmitEmpty("max_tokens", r.maxTokens);
  w.FieldOmitEmpty("max_completion_tokens", r.maxCompletionTokens);
  w.FieldOmitEmpty("reasoning_effort", r.reasoningEffort);
  if (r.thinking) w.Key("thinking").BeginObject().Field("type", *r.thinking).EndObject();
  w.EndObject();
  base::Result<std::string> body = w.Finish();
  if (!body) return body;
  if (r.extraBody.is_object() && !r.extraBody.empty()) {
    // The extra fields go in at the top level, replacing same-named keys;
    // the merged object is written with its keys in byte order.
    base::Result<nlohmann::json> merged = base::ParseJson(*body);
    if (!merged) return base::Fail(merged.error());
    for (const auto& [key, value] : r.extraBody.items()) (*merged)[key] = value;
    body = base::EncodeJson(*merged);
    if (!body) return body;
  }
  body->push_back('\n');
  return body;
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (c == ' ' || static_cast<unsigned char>(c) >= 0x80) return std::string(name);
    c = upper ? base::ToAsciiUpper(c) : base::ToAsciiLower(c);
    upper = c == '-';
  }
  return out;
}

void ApplyAPIKeyHeader(http::Headers& headers, std::string_view base_url, std::string_view key) {
  key = base::TrimSpace(key);
  if (key.empty()) return;
  if (IsMiMo(base_url)) {
    headers.Set("api-key", std::string(key));
  } else {
    headers.Set("Authorization", "Bearer " + std::string(key));
  }
}

http::Request BuildHTTPRequest(const base::Context& ctx, const Settings& s, const std::string& url,
                               const std::string& body) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.headers.Set("Content-Type", "application/json");
  ApplyAPIKeyHeader(request.headers, s.baseURL, s.apiKey);
  request.headers.Set("Accept", "text/event-stream");
  for (const auto& [name, value] : s.headers) request.headers.Set(CanonicalHeaderKey(name), value);
  http::Headers identity;
  for (const auto& [name, value] : s.identityHeaders) identity.Set(name, value);
  ApplyOpenCodeGoHeaders(ctx, request, s.baseURL, identity);
  return request;
}

}  // namespace quillmar::provider::openai::detail
