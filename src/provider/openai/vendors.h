// Which vendor stands behind an endpoint URL, and where the chat client
// sends its requests. The Anthropic and Responses clients and the
// configuration layer use the predicates too.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::provider::openai {

// Each is true when the host of url belongs to the vendor; false for text
// that does not parse as an absolute URL.
bool IsDeepSeek(std::string_view url);
bool IsMiniMax(std::string_view url);
bool IsLongCat(std::string_view url);
bool IsOllamaCloud(std::string_view url);
bool IsZhipu(std::string_view url);
bool IsOpenAI(std::string_view url);
bool IsGeminiAPI(std::string_view url);
bool IsTokenRhythm(std::string_view url);
bool IsKimiAPI(std::string_view url);
bool IsMiMo(std::string_view url);

// The trimmed id equals "deepseek-v4-flash-vision-exp", ignoring case.
bool IsOfficialDeepSeekVisionModel(std::string_view model);

// Whether user images may be sent: the declared vision outside DeepSeek; on
// DeepSeek only for its official vision model, and only when the catalog
// facts (if any were given) declare images.
bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool has_catalog_facts,
                               bool declared_vision);

// The chat URL from the "request_url" and "chat_url" settings and the base
// URL, first that applies: a known vendor URL in its canonical form, the
// override as given, or the base URL plus "/chat/completions".
std::string ResolveChatURL(std::string_view request_url, std::string_view chat_url,
                           std::string_view base_url);

// DeepSeek's prefix-completion URL for a DeepSeek chat URL; "" otherwise.
std::string DeepSeekPrefixChatURL(std::string_view chat_url);

// The id sent on the wire: trimmed, and on the Gemini host without a
// leading "models/".
std::string NormalizeModelID(std::string_view base_url, std::string_view id);

}  // namespace quillmar::provider::openai
