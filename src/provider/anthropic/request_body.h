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
  std::string Type;  // "base64", "url" or "file"
  std::string MediaType;
  std::string Data;
  std::string Url;
  std::string FileId;
};

struct ContentBlock {
  std::string Data;
  std::string Type;
  std::string Text;
  std::string Thinking;
  std::string Signature;
  std::string Id;
  std::string Name;
  transcript::RawJson Input;
  std::string ToolUseId;
  // "content": a string, an array of blocks, or raw JSON (the first set wins).
  std::optional<std::string> ContentText;
  std::vector<ContentBlock> ContentBlocks;
  transcript::RawJson ContentRaw;
  std::optional<ImageSource> Source;
  bool CacheControl = false;
};

struct AnthMessage {
  std::string Role;
  std::vector<ContentBlock> Content;
};

struct TextBlock {
  std::string Text;
  bool CacheControl = false;
};

struct AnthTool {
  std::string Type;
  std::string Name;
  std::string Description;
  transcript::RawJson InputSchema;
  bool Strict = false;
  bool DeferLoading = false;
  bool CacheControl = false;
};

struct ThinkingConfig {
  std::string Type;
  std::string Display;
};

struct AnthRequest {
  std::string Model;
  int64_t MaxTokens = 0;
  std::vector<TextBlock> System;
  std::vector<AnthMessage> Messages;
  std::vector<AnthTool> Tools;
  std::optional<double> Temperature;
  std::optional<ThinkingConfig> Thinking;
  std::optional<std::string> OutputEffort;  // "output_config": {"effort": ...}
  bool Stream = true;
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
