// The JSON body of a Messages call: the record built from a provider
// Request (system blocks, alternating user and assistant messages, tools,
// output limit, thinking settings, prompt-cache marks) and its encoding with
// a fixed key order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "provider/request.h"

namespace quillmar::provider::anthropic {

class Client;

struct ImageSource {
  std::string type;  // "base64", "url" or "file"
  std::string media_type;
  std::string data;
  std::string url;
  std::string file_id;
};

struct ContentBlock {
  std::string data;
  std::string type;
  std::string text;
  std::string thinking;
  std::string signature;
  std::string id;
  std::string name;
  transcript::RawJSON input;
  std::string tool_use_id;
  // "content": a string, an array of blocks, or raw JSON (the first set wins).
  std::optional<std::string> content_text;
  std::vector<ContentBlock> content_blocks;
  transcript::RawJSON content_raw;
  std::optional<ImageSource> source;
  bool cache_control = false;
};

struct AnthMessage {
  std::string role;
  std::vector<ContentBlock> content;
};

struct TextBlock {
  std::string text;
  bool cache_control = false;
};

struct AnthTool {
  std::string type;
  std::string name;
  std::string description;
  transcript::RawJSON input_schema;
  bool strict = false;
  bool defer_loading = false;
  bool cache_control = false;
};

struct ThinkingConfig {
  std::string type;
  std::string display;
};

struct AnthRequest {
  std::string model;
  int64_t max_tokens = 0;
  std::vector<TextBlock> system;
  std::vector<AnthMessage> messages;
  std::vector<AnthTool> tools;
  std::optional<double> temperature;
  std::optional<ThinkingConfig> thinking;
  std::optional<std::string> output_effort;  // "output_config": {"effort": ...}
  bool stream = true;
};

// Builds the body record; never fails.
AnthRequest BuildRequest(const Client& client, const Request& request);
// The compact JSON text followed by a line feed; fails on raw members
// (tool arguments, schemas, search records) that are not valid JSON.
[[nodiscard]] base::Result<std::string> EncodeRequest(const AnthRequest& request);

// The stored reasoning of an assistant message as thinking blocks.
std::vector<ContentBlock> ReplayReasoningBlocks(const Client& client,
                                                const transcript::Message& message);

}  // namespace quillmar::provider::anthropic
