// The reasoning-effort rules of the chat client: which efforts each vendor
// accepts at construction and which a single request may choose. Internal
// to the package.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "provider/openai/settings.h"

namespace quillmar::provider::openai::detail {

// "deepseek", "openai", "glm", "kimi-k3" or "none" from the setting; ""
// otherwise (decide by host).
std::string NormalizeReasoningProtocol(std::string_view value);

// Trimmed and lower-cased entries compared with the trimmed, lower-cased effort.
bool SupportsEffort(const std::vector<std::string>& list, std::string_view effort);

// Facts the effort check needs beyond the settings.
struct EffortInputs {
  std::vector<std::string> List;  // the supported-effort list
  bool ExplicitList = false;
  bool OllamaCloud = false;
  bool DeepseekV4 = false;
};

// Checks settings.effort against the vendor rule and replaces it with the
// accepted form (may also switch DeepSeek thinking off).
[[nodiscard]] base::Result<void> ValidateEffort(Settings& settings, const EffortInputs& inputs);

// The efforts a single request may choose.
std::vector<std::string> RequestEffortVocabulary(const Settings& settings,
                                                 const EffortInputs& inputs);

}  // namespace quillmar::provider::openai::detail
