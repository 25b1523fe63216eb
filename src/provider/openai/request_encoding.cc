#include "provider/openai/request_encoding.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/json.h"
#include "base/text.h"
#include "provider/image_ref.h"
#include "provider/openai/reasoning_policy.h"
#include "provider/opencode_go.h"
#include "provider/tool_schema.h"
#include "provider/vendors.h"
#include "transcript/tool_schema.h"
#include "transcript/transcript_normalize.h"

namespace quillmar::provider::openai::detail {

namespace {

constexpr std::string_view kToolImagesText = "Images returned by the preceding tool call(s):";

// Whether an assistant message carries its reasoning text back.
bool SendsReasoning(const Settings& s, const transcript::Message& m) {
  bool has_text = !m.ReasoningContent.empty();
  bool has_calls = !m.ToolCalls.empty();
  if (s.KimiK3) return has_text || has_calls;
  if (s.Deepseek || (s.ThinkingType == "enabled" && !s.Zhipu)) {
    return ((has_text || has_calls) && RequiresToolCallReasoning(s)) || has_text;
  }
  if (s.Zhipu) return has_text || (GlmThinkingEnabled(s) && has_calls);
  return false;
}

ChatMessage ToolImagesMessage(const Settings& s, const std::vector<std::string>& images) {
  ChatMessage user;
  user.Role = std::string(transcript::kRoleUser);
  user.ContentKind = ChatMessage::ContentKind::kParts;
  user.Parts = ImageContentParts(std::string(kToolImagesText), images, s.VisionDetail);
  return user;
}

bool IsGeminiPiece(std::string_view piece) {
  if (piece == "gemini") return true;
  return piece.starts_with("gemini-") || piece.starts_with("gemini_");
}

void WriteMessage(base::JsonWriter& w, const ChatMessage& m) {
  w.BeginObject();
  w.Field("role", m.Role);
  w.Key("content");
  switch (m.ContentKind) {
    case ChatMessage::ContentKind::kText:
      w.String(m.Content);
      break;
    case ChatMessage::ContentKind::kNull:
      w.Null();
      break;
    case ChatMessage::ContentKind::kParts:
      w.BeginArray();
      for (const ChatContentPart& part : m.Parts) {
        w.BeginObject();
        w.Field("type", part.Type);
        w.FieldOmitEmpty("text", part.Text);
        if (!part.ImageUrl.empty() || part.Type == "image_url") {
          w.Key("image_url").BeginObject();
          w.Field("url", part.ImageUrl);
          w.FieldOmitEmpty("detail", part.Detail);
          w.EndObject();
        }
        w.FieldOmitEmpty("file_id", part.FileId);
        w.EndObject();
      }
      w.EndArray();
      break;
  }
  if (m.Prefix) w.Field("prefix", true);
  if (m.ReasoningContent) w.Field("reasoning_content", *m.ReasoningContent);
  if (!m.ToolCalls.empty()) {
    w.Key("tool_calls").BeginArray();
    for (const ChatToolCall& call : m.ToolCalls) {
      w.BeginObject();
      w.FieldOmitEmpty("id", call.Id);
      w.FieldOmitEmpty("type", call.Type);
      if (!call.GoogleThoughtSignature.empty()) {
        w.Key("extra_content").BeginObject().Key("google").BeginObject();
        w.Field("thought_signature", call.GoogleThoughtSignature);
        w.EndObject().EndObject();
      }
      w.Key("function").BeginObject();
      w.Field("name", call.Name);
      w.Field("arguments", call.Arguments);
      w.EndObject();
      w.EndObject();
    }
    w.EndArray();
  }
  w.FieldOmitEmpty("tool_call_id", m.ToolCallId);
  if (m.Name) w.Field("name", *m.Name);
  w.EndObject();
}

}  // namespace

bool UsesGeminiThoughtSignatures(std::string_view base_url, std::string_view model) {
  if (IsGeminiApi(base_url)) return true;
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
  if (!text.empty()) parts.push_back({.Type = "text", .Text = text});
  for (const std::string& image : images) {
    switch (ClassifyImage(image)) {
      case kImageRefDataUrl:
      case kImageRefHttpUrl:
        parts.push_back({.Type = "image_url", .ImageUrl = image, .Detail = detail});
        break;
      case kImageRefFileId:
        parts.push_back({.Type = "file", .FileId = image});
        break;
      case kImageRefNone:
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
    chat.Name = tool.Name;
    chat.Description = tool.Description;
    chat.Strict = tool.Strict;
    chat.DeferLoading = tool.Deferred;
    chat.Parameters = base::TrimSpace(tool.Parameters).empty() ? transcript::CanonicalizeSchema("")
                                                               : tool.Parameters;
    // MiMo validates schemas as draft 2020-12, where a tuple "items" array
    // is no longer valid.
    if (mimo) chat.Parameters = NormalizeLegacyTupleItemsForDraft202012(chat.Parameters);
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
  out.Model = s.Model;
  transcript::MessageList messages = transcript::SanitizeToolPairing(request.Messages);
  const bool signatures = UsesGeminiThoughtSignatures(s.BaseUrl, s.Model);
  const bool deepseek_base = IsDeepSeek(s.BaseUrl);
  std::vector<std::string> pending_images;
  out.Messages.reserve(messages->size() + 1);
  for (const transcript::Message& m : *messages) {
    if (!pending_images.empty() && m.Role != transcript::kRoleTool) {
      out.Messages.push_back(ToolImagesMessage(s, pending_images));
      pending_images.clear();
    }
    ChatMessage chat;
    chat.Role = m.Role;
    chat.ToolCallId = m.ToolCallId;
    if (m.Role == transcript::kRoleTool) chat.Name = m.Name;
    if (m.Role == transcript::kRoleAssistant && SendsReasoning(s, m))
      chat.ReasoningContent = m.ReasoningContent;
    for (const transcript::ToolCall& call : m.ToolCalls) {
      ChatToolCall wire{
          .Id = call.Id, .Type = "function", .Name = call.Name, .Arguments = call.Arguments};
      if (signatures) wire.GoogleThoughtSignature = call.ThoughtSignature;
      chat.ToolCalls.push_back(std::move(wire));
    }
    if (s.Vision && m.Role == transcript::kRoleUser && !m.Images.empty()) {
      chat.ContentKind = ChatMessage::ContentKind::kParts;
      chat.Parts = ImageContentParts(m.Content, m.Images, s.VisionDetail);
    } else if (m.Role == transcript::kRoleAssistant && !m.ToolCalls.empty() && m.Content.empty()) {
      chat.ContentKind = ChatMessage::ContentKind::kNull;
    } else {
      chat.Content = m.Content;
    }
    out.Messages.push_back(std::move(chat));
    if (s.Vision && m.Role == transcript::kRoleTool && !deepseek_base) {
      pending_images.insert(pending_images.end(), m.Images.begin(), m.Images.end());
    }
  }
  if (!pending_images.empty()) out.Messages.push_back(ToolImagesMessage(s, pending_images));

  out.Tools = EncodeChatTools(s.Mimo, request.Tools);
  int64_t budget = request.MaxTokens != 0 ? request.MaxTokens : s.MaxOutputTokens;
  if (budget < 0) budget = 0;
  std::string effort = RequestEffort(s, request.EffortOverride);
  if (s.KimiK3 && effort.empty()) effort = "max";
  out.Temperature = request.Temperature;
  out.MaxTokens = budget;
  out.ReasoningEffort = effort;
  out.ExtraBody = s.ExtraBody;

  if (s.KimiK3) {
    out.Temperature.reset();
    out.MaxTokens = 0;
    out.MaxCompletionTokens = budget;
    out.ExtraBody =
        OmitExtraBodyFields(out.ExtraBody, {"temperature", "top_p", "n", "presence_penalty",
                                            "frequency_penalty", "max_completion_tokens"});
  } else if (IsOpenAi(s.BaseUrl)) {
    out.MaxTokens = 0;
    out.MaxCompletionTokens = budget;
  } else if (s.Deepseek) {
    bool disabled = s.ThinkingType == "disabled" ||
                    base::EqualFoldAscii(base::TrimSpace(request.EffortOverride), "disabled");
    out.Thinking = disabled ? "disabled" : "enabled";
    if (disabled) out.ReasoningEffort.clear();
  } else if (s.Minimax) {
    out.Thinking = s.Effort.empty() ? "adaptive" : s.Effort;
    out.ReasoningEffort.clear();
  } else if (s.Zhipu) {
    out.Thinking =
        !s.ThinkingType.empty() ? s.ThinkingType : (!s.Effort.empty() ? s.Effort : "enabled");
    out.ReasoningEffort.clear();
  } else if (s.Longcat) {
    out.Thinking =
        !s.Effort.empty() ? s.Effort : (!s.ThinkingType.empty() ? s.ThinkingType : "enabled");
    out.ReasoningEffort.clear();
  } else if (!s.ThinkingType.empty()) {
    out.Thinking = s.ThinkingType;
  }
  return out;
}

ChatRequest BuildPrefixRequest(const Settings& s, const std::string& answer,
                               const std::string& reasoning, const Request& request) {
  ChatRequest out = BuildRequest(s, request);
  ChatMessage prefix;
  prefix.Role = std::string(transcript::kRoleAssistant);
  prefix.Content = answer;
  prefix.Prefix = true;
  if (s.Deepseek && s.ThinkingType != "disabled") prefix.ReasoningContent = reasoning;
  out.Messages.push_back(std::move(prefix));
  return out;
}

base::Result<std::string> MarshalChatRequest(const ChatRequest& r) {
  using WriteValue = std::function<void(base::JsonWriter&)>;
  // The members in their declared order, each with the writer of its value.
  std::vector<std::pair<std::string, WriteValue>> members;
  members.emplace_back("model", [&](base::JsonWriter& w) { w.String(r.Model); });
  members.emplace_back("messages", [&](base::JsonWriter& w) {
    w.BeginArray();
    for (const ChatMessage& m : r.Messages) WriteMessage(w, m);
    w.EndArray();
  });
  if (!r.Tools.empty()) {
    members.emplace_back("tools", [&](base::JsonWriter& w) {
      w.BeginArray();
      for (const ChatTool& tool : r.Tools) {
        w.BeginObject();
        w.Field("type", "function");
        w.Key("function").BeginObject();
        w.Field("name", tool.Name);
        w.FieldOmitEmpty("description", tool.Description);
        w.RawFieldOmitEmpty("parameters", tool.Parameters);
        if (tool.Strict) w.Field("strict", true);
        w.EndObject();
        if (tool.DeferLoading) w.Field("defer_loading", true);
        w.EndObject();
      }
      w.EndArray();
    });
  }
  members.emplace_back("stream", [](base::JsonWriter& w) { w.Bool(true); });
  members.emplace_back("stream_options", [](base::JsonWriter& w) {
    w.BeginObject().Field("include_usage", true).EndObject();
  });
  if (r.Temperature) {
    members.emplace_back("temperature", [&](base::JsonWriter& w) { w.Double(*r.Temperature); });
  }
  if (r.MaxTokens != 0) {
    members.emplace_back("max_tokens", [&](base::JsonWriter& w) { w.Int(r.MaxTokens); });
  }
  if (r.MaxCompletionTokens != 0) {
    members.emplace_back("max_completion_tokens",
                         [&](base::JsonWriter& w) { w.Int(r.MaxCompletionTokens); });
  }
  if (!r.ReasoningEffort.empty()) {
    members.emplace_back("reasoning_effort",
                         [&](base::JsonWriter& w) { w.String(r.ReasoningEffort); });
  }
  if (r.Thinking) {
    members.emplace_back("thinking", [&](base::JsonWriter& w) {
      w.BeginObject().Field("type", *r.Thinking).EndObject();
    });
  }

  base::JsonWriter w;
  w.BeginObject();
  if (r.ExtraBody.is_object() && !r.ExtraBody.empty()) {
    // The extra fields go in at the top level, replacing same-named keys,
    // and the top level is written with its keys in byte order. Each value
    // is written once, straight into the body: the messages may be
    // megabytes, and are never parsed back.
    std::map<std::string, WriteValue> ordered(members.begin(), members.end());
    for (auto it = r.ExtraBody.begin(); it != r.ExtraBody.end(); ++it) {
      const nlohmann::json* value = &*it;
      ordered[it.key()] = [value](base::JsonWriter& out) { out.Value(*value); };
    }
    for (const auto& [key, write] : ordered) write(w.Key(key));
  } else {
    for (const auto& [key, write] : members) write(w.Key(key));
  }
  w.EndObject();
  base::Result<std::string> body = w.Finish();
  if (!body) return body;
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

void ApplyApiKeyHeader(http::Headers& headers, std::string_view base_url, std::string_view key) {
  key = base::TrimSpace(key);
  if (key.empty()) return;
  if (IsMiMo(base_url)) {
    headers.Set("api-key", std::string(key));
  } else {
    headers.Set("Authorization", "Bearer " + std::string(key));
  }
}

http::Request BuildHttpRequest(const base::Context& ctx, const Settings& s, const std::string& url,
                               const std::string& body) {
  http::Request request;
  request.Method = "POST";
  request.Url = url;
  request.Body = body;
  request.Headers.Set("Content-Type", "application/json");
  ApplyApiKeyHeader(request.Headers, s.BaseUrl, s.ApiKey);
  request.Headers.Set("Accept", "text/event-stream");
  for (const auto& [name, value] : s.Headers) request.Headers.Set(CanonicalHeaderKey(name), value);
  http::Headers identity;
  for (const auto& [name, value] : s.IdentityHeaders) identity.Set(name, value);
  ApplyOpenCodeGoHeaders(ctx, request, s.BaseUrl, identity);
  return request;
}

}  // namespace quillmar::provider::openai::detail
