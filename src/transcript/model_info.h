// Catalog facts of models (ModelInfo), a selectable model as pickers list it
// (Descriptor) and a model choice (Selection).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "transcript/pricing.h"

namespace quillmar::transcript {

// ModelModality: an input kind a model accepts.
inline constexpr std::string_view kModalityText = "text";
inline constexpr std::string_view kModalityImage = "image";

struct ModelInfo {
  std::string Id;
  std::string Name;
  std::string Api;  // protocol family: "openai-completions", "anthropic-messages", ...
  std::string BaseUrl;
  std::vector<std::string> InputModalities;
  int64_t ContextWindow = 0;
  int64_t MaxOutputTokens = 0;
  bool Reasoning = false;
  std::optional<transcript::Pricing> Pricing;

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

// The compact JSON form of the model facts, a catalog entry and a
// selection, and reading each back (keys in any order, unknown keys
// ignored).
[[nodiscard]] base::Result<std::string> MarshalModelInfo(const ModelInfo& info);
[[nodiscard]] base::Result<ModelInfo> UnmarshalModelInfo(std::string_view json);
[[nodiscard]] base::Result<std::string> MarshalDescriptor(const Descriptor& descriptor);
[[nodiscard]] base::Result<Descriptor> UnmarshalDescriptor(std::string_view json);
[[nodiscard]] base::Result<std::string> MarshalSelection(const Selection& selection);
[[nodiscard]] base::Result<Selection> UnmarshalSelection(std::string_view json);

}  // namespace quillmar::transcript
