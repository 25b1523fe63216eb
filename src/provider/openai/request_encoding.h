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
  std::string id;
  std::string type;  // "function"
  std::string name;
  std::string arguments;
  std::string googleThoughtSignature;  // "extra_content"."google"."thought_signature"
};

struct ChatContentPart {
  std::string type;  // "text", "image_url" or "file"
  std::string text;
  std::string imageURL;
  std::string detail;
  std::string fileID;
};

struct ChatMessage {
  enum class ContentKind { Text, Parts, Null };
  std::string role;
  ContentKind contentKind = ContentKind::Text;
  std::string content;
  std::vector<ChatContentPart> parts;
  bool prefix = false;
  std::optional<std::string> reasoningContent;
  std::vector<ChatToolCall> toolCalls;
  std::string toolCallID;
  std::optional<std::string> name;
};

struct ChatTool {
  std::string name;
  std::string description;
  std::string parameters;  // raw JSON
  bool strict = false;
  bool deferLoading = false;
};

struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::vector<ChatTool> tools;
  std::optional<double> temperature;
  int64_t maxTokens = 0;
  int64_t maxCompletionTokens = 0;
  std::string reasoningEffort;
  std::optional<std::string> thinking;  // {"type": ...}
  nlohmann::json extraBody;             // object or null
};

ChatRequest BuildRequest(const Settings& settings, const Request& request);
ChatRequest BuildPrefixRequest(const Settings& settings, const std::string& answer,
                               const std::string& reasoning, const Request& request);
// The body as sent: the record's keys in order, then (with extra fields) the
// whole object with its keys in byte order; ends with a line feed.
[[nodiscard]] base::Result<std::string> MarshalChatRequest(const ChatRequest& request);

std::vector<ChatContentPart> ImageContentParts(const std::string& text,
                                               const std::vector<std::string>& images,
                                               const std::string& detail);
std::vector<ChatTool> EncodeChatTools(bool mimo, const std::vector<ToolSchema>& tools);
nlohmann::json OmitExtraBodyFields(const nlohmann::json& extra,
                                   std::initializer_list<std::string_view> keys);
bool UsesGeminiThoughtSignatures(std::string_view base_url, std::string_view model);

// The headers of each attempt: content type, key, accept, custom headers,
// then the OpenCode Go identity (with the prompt-cache session key the
// context carries, see WithCacheSession).
http::Request BuildHTTPRequest(const base::Context& ctx, const Settings& settings,
                               const std::string& url, const std::string& body);
// The key header: "api-key" on MiMo endpoints, else "Authorization: Bearer".
void ApplyAPIKeyHeader(http::Headers& headers, std::string_view base_url, std::string_view key);
// Header names in canonical form ("x-api-key" -> "X-Api-Key").
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace quillmar::provider::openai::detail
