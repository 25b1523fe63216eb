// Which vendor stands behind an endpoint URL, and the vendor rules the
// chat, Anthropic and Responses clients share. The configuration layer uses
// the predicates too.
#pragma once

#include <string_view>

namespace quillmar::provider {

// The TokenRhythm API host; its chat URLs have a canonical form.
inline constexpr std::string_view kTokenRhythmHost = "api.tokenrhythm.com";

// Each is true when the host of url belongs to the vendor; false for text
// that does not parse as an absolute URL.
bool IsDeepSeek(std::string_view url);
bool IsMiniMax(std::string_view url);
bool IsLongCat(std::string_view url);
bool IsOllamaCloud(std::string_view url);
bool IsZhipu(std::string_view url);
bool IsOpenAi(std::string_view url);
bool IsGeminiApi(std::string_view url);
bool IsTokenRhythm(std::string_view url);
bool IsKimiApi(std::string_view url);
// A host under the Xiaomi MiMo API domain (the domain itself is not one).
bool IsMiMo(std::string_view url);

// The trimmed id equals "deepseek-v4-flash-vision-exp", ignoring case.
bool IsOfficialDeepSeekVisionModel(std::string_view model);

// Whether user images may be sent: the declared vision outside DeepSeek; on
// DeepSeek only for its official vision model, and only when the catalog
// facts (if any were given) declare images.
bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool has_catalog_facts,
                               bool declared_vision);

}  // namespace quillmar::provider
