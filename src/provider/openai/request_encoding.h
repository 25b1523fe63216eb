// The chat-completions request body: transcript messages as chat messages
// (image parts, tool calls, reasoning text where the vendor wants it back),
// tools, the output budget, the vendor's reasoning parameters and the
// configured extra fields, plus the prefix request that asks DeepSeek to
// continue an answer. Internal to the package.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "http/client.h"
#include "provider/openai/settings.h"
#include "provider/request.h"

namespace quillmar::provider::openai::detail {

struct ChatToolCall {
  std::string Id;
  std::string Type;  // "function"
  std::string Name;
  std::string Arguments;
  std::string GoogleThoughtSignature;  // "extra_content"."google"."thought_signature"
};

struct ChatContentPart {
  std::string Type;  // "text", "image_url" or "file"
  std::string Text;
  std::string ImageUrl;
  std::string Detail;
  std::string FileId;
};

struct ChatMessage {
  enum class ContentKind { kText, kParts, kNull };
  std::string Role;
  ContentKind ContentKind = ContentKind::kText;
  std::string Content;
  std::vector<ChatContentPart> Parts;
  bool Prefix = false;
  std::optional<std::string> ReasoningContent;
  std::vector<ChatToolCall> ToolCalls;
  std::string ToolCallId;
  std::optional<std::string> Name;
};

struct ChatTool {
  std::string Name;
  std::string Description;
  std::string Parameters;  // raw JSON
  bool Strict = false;
  bool DeferLoading = false;
};

struct ChatRequest {
  std::string Model;
  std::vector<ChatMessage> Messages;
  std::vector<ChatTool> Tools;
  std::optional<double> Temperature;
  int64_t MaxTokens = 0;
  int64_t MaxCompletionTokens = 0;
  std::string ReasoningEffort;
  std::optional<std::string> Thinking;  // {"type": ...}
  nlohmann::json ExtraBody;             // object or null
};

// The chat-completions request for a provider request: messages with tool
// pairing repaired, images as content parts, tools, limits and reasoning.
ChatRequest BuildRequest(const Settings& settings, const Request& request);
// BuildRequest, then the partial answer as an assistant prefix to continue
// (with its reasoning on DeepSeek unless thinking is off).
ChatRequest BuildPrefixRequest(const Settings& settings, const std::string& answer,
                               const std::string& reasoning, const Request& request);
// The body as sent: the record's keys in order, then (with extra fields) the
// whole object with its keys in byte order; ends with a line feed.
[[nodiscard]] base::Result<std::string> MarshalChatRequest(const ChatRequest& request);

// The text (when not empty), then each image as a URL part or a file part.
std::vector<ChatContentPart> ImageContentParts(const std::string& text,
                                               const std::vector<std::string>& images,
                                               const std::string& detail);
// The tool declarations as chat tools; an empty schema becomes the canonical
// empty one, and for MiMo schemas are made valid under draft 2020-12.
std::vector<ChatTool> EncodeChatTools(bool mimo, const std::vector<ToolSchema>& tools);
// The extra body without the given keys (compared trimmed, in lower case);
// null when nothing is left or extra is no object.
nlohmann::json OmitExtraBodyFields(const nlohmann::json& extra,
                                   std::initializer_list<std::string_view> keys);
// Whether tool calls carry Gemini thought signatures: the Gemini API, or a
// model id with a Gemini part.
bool UsesGeminiThoughtSignatures(std::string_view base_url, std::string_view model);

// The headers of each attempt: content type, key, accept, custom headers,
// then the OpenCode Go identity (with the prompt-cache session key the
// context carries, see WithCacheSession).
http::Request BuildHttpRequest(const base::Context& ctx, const Settings& settings,
                               const std::string& url, const std::string& body);
// The key header: "api-key" on MiMo endpoints, else "Authorization: Bearer".
void ApplyApiKeyHeader(http::Headers& headers, std::string_view base_url, std::string_view key);
// Header names in canonical form ("x-api-key" -> "X-Api-Key").
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace quillmar::provider::openai::detail
