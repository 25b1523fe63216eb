// Where the chat client sends its requests and which model id it names
// there: the chat URL from the settings (known vendor URLs in their
// canonical form), DeepSeek's prefix-completion URL and the id on the wire.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::provider::openai {

// The chat URL from the "request_url" and "chat_url" settings and the base
// URL, first that applies: a known vendor URL in its canonical form, the
// override as given, or the base URL plus "/chat/completions".
std::string ResolveChatUrl(std::string_view request_url, std::string_view chat_url,
                           std::string_view base_url);

// DeepSeek's prefix-completion URL for a DeepSeek chat URL; "" otherwise.
std::string DeepSeekPrefixChatUrl(std::string_view chat_url);

// The id sent on the wire: trimmed, and on the Gemini host without a
// leading "models/".
std::string NormalizeModelId(std::string_view base_url, std::string_view id);

}  // namespace quillmar::provider::openai
