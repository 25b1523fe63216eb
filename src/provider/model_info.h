// Catalog facts of models (ModelInfo), a selectable model as pickers list it
// (Descriptor), a model choice (Selection) and the window and output-limit
// modes of the context budget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "provider/pricing.h"

namespace quillmar::provider {

// ModelModality: an input kind a model accepts.
inline constexpr std::string_view ModalityText = "text";
inline constexpr std::string_view ModalityImage = "image";

// Whether output tokens share the context window with the input.
enum class ContextWindowMode : uint8_t { Unknown = 0, Shared = 1, Independent = 2 };
// How a client sends an output-token limit.
enum class OutputLimitMode : uint8_t { OmitWhenSafe = 0, Always = 1, Required = 2, Unsupported = 3 };

std::string_view String(ContextWindowMode mode);  // "unknown" for values out of range
std::string_view String(OutputLimitMode mode);    // "omit_when_safe" for values out of range

struct ModelInfo {
  std::string ID;
  std::string Name;
  std::string API;  // protocol family: "openai-completions", "anthropic-messages", ...
  std::string BaseURL;
  std::vector<std::string> InputModalities;
  int64_t ContextWindow = 0;
  int64_t MaxOutputTokens = 0;
  bool Reasoning = false;
  std::optional<provider::Pricing> Pricing;

  // True when InputModalities holds exactly this value.
  bool SupportsInput(std::string_view modality) const;

  bool operator==(const ModelInfo&) const = default;
};

// A selectable model as pickers list it.
struct Descriptor {
  std::string Ref;
  std::string DisplayName;
  std::string Model;
  int64_t ContextWindow = 0;
  std::string PricingCurrency;
  double CacheHitPerMillion = 0;
  double InputPerMillion = 0;
  double OutputPerMillion = 0;
  bool Vision = false;
  std::vector<std::string> InputModalities;
  bool Tools = false;
  bool Reasoning = false;
  std::vector<std::string> Efforts;
  std::string DefaultEffort;
  bool ToolCallReasoning = false;
  bool ReasoningRoundTrip = false;
  bool WarnOnMissingToolCallReasoning = false;

  bool operator==(const Descriptor&) const = default;
};

// A model choice: a reference and an optional effort (absent: no override;
// present and empty is a distinct value).
struct Selection {
  std::string Ref;
  std::optional<std::string> Effort;

  bool operator==(const Selection&) const = default;
};

[[nodiscard]] base::Result<std::string> MarshalModelInfo(const ModelInfo& info);
[[nodiscard]] base::Result<ModelInfo> UnmarshalModelInfo(std::string_view json);
[[nodiscard]] base::Result<std::string> MarshalDescriptor(const Descriptor& descriptor);
[[nodiscard]] base::Result<Descriptor> UnmarshalDescriptor(std::string_view json);
[[nodiscard]] base::Result<std::string> MarshalSelection(const Selection& selection);
[[nodiscard]] base::Result<Selection> UnmarshalSelection(std::string_view json);

}  // namespace quillmar::provider
