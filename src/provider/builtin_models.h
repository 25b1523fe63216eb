// Model facts the program knows without asking the vendor: the OpenCode Go
// plan (opencode_go.h), the ModelScope inference service and the DeepSeek
// API. The configuration layer uses them to resolve a configured model's
// capabilities when nothing else describes it.
#pragma once

#include <optional>
#include <string_view>

#include "transcript/model_info.h"

namespace quillmar::provider {

inline constexpr std::string_view kModelScopeInferenceHost = "api-inference.modelscope.cn";
inline constexpr std::string_view kDeepSeekApiHost = "api.deepseek.com";

// A built-in ModelScope model (kind "openai", https on the inference host
// without a port, model id in any case): its trimmed id as given and its
// input kinds.
std::optional<transcript::ModelInfo> ModelScopeModelInfo(std::string_view kind,
                                                         std::string_view base_url,
                                                         std::string_view model);

// The first that knows the model: the OpenCode Go plan, ModelScope, then the
// DeepSeek API (kind "openai", "responses" or "anthropic"; https on the API
// host, any port; the model id exactly as the vendor writes it).
std::optional<transcript::ModelInfo> BuiltinModelInfo(std::string_view kind,
                                                      std::string_view base_url,
                                                      std::string_view model);

}  // namespace quillmar::provider
