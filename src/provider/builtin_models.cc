#include "provider/builtin_models.h"

#include <string>

#include "base/ascii.h"
#include "base/text.h"
#include "provider/opencode_go.h"
#include "provider/vendor_url.h"

namespace quillmar::provider {
namespace {

struct BuiltinModel {
  std::string_view Id;
  bool Images;
};

constexpr BuiltinModel kModelScopeModels[] = {
    {"qwen/qwen3.5-397b-a17b", true},
    {"qwen/qwen3.5-122b-a10b", true},
    {"qwen/qwen3.5-27b", true},
    {"deepseek-ai/deepseek-v4-flash-0731", false},
    {"deepseek-ai/deepseek-v4-pro", false},
    {"minimax/minimax-m3", false},
    {"zhipuai/glm-5.2", false},
};

constexpr BuiltinModel kDeepSeekModels[] = {
    {"deepseek-v4-flash-vision-exp", true},
    {"deepseek-v4-flash", false},
    {"deepseek-v4-pro", false},
};

transcript::ModelInfo Info(std::string_view id, bool images) {
  transcript::ModelInfo info;
  info.Id = std::string(id);
  info.InputModalities.emplace_back(transcript::kModalityText);
  if (images) info.InputModalities.emplace_back(transcript::kModalityImage);
  return info;
}

bool IsHttpsOn(std::string_view base_url, std::string_view host, bool port_allowed) {
  const std::optional<detail::VendorUrl> url = detail::ParseVendorUrl(base_url);
  return url && url->Scheme == "https" && url->Host == host && (port_allowed || !url->HasPort);
}

std::optional<transcript::ModelInfo> DeepSeekModelInfo(std::string_view kind,
                                                       std::string_view base_url,
                                                       std::string_view model) {
  const std::string k = base::AsciiLower(base::TrimSpace(kind));
  if (k != "openai" && k != "responses" && k != "anthropic") return std::nullopt;
  if (!IsHttpsOn(base_url, kDeepSeekApiHost, /*port_allowed=*/true)) return std::nullopt;
  const std::string_view id = base::TrimSpace(model);
  for (const BuiltinModel& m : kDeepSeekModels) {
    if (m.Id == id) return Info(id, m.Images);
  }
  return std::nullopt;
}

}  // namespace

std::optional<transcript::ModelInfo> ModelScopeModelInfo(std::string_view kind,
                                                         std::string_view base_url,
                                                         std::string_view model) {
  if (!base::EqualFoldAscii(base::TrimSpace(kind), "openai")) return std::nullopt;
  if (!IsHttpsOn(base_url, kModelScopeInferenceHost, /*port_allowed=*/false)) return std::nullopt;
  const std::string_view id = base::TrimSpace(model);
  const std::string lower = base::AsciiLower(id);
  for (const BuiltinModel& m : kModelScopeModels) {
    if (m.Id == lower) return Info(id, m.Images);
  }
  return std::nullopt;
}

std::optional<transcript::ModelInfo> BuiltinModelInfo(std::string_view kind,
                                                      std::string_view base_url,
                                                      std::string_view model) {
  if (std::optional<transcript::ModelInfo> info = OpenCodeGoModelInfo(kind, base_url, model))
    return info;
  if (std::optional<transcript::ModelInfo> info = ModelScopeModelInfo(kind, base_url, model))
    return info;
  return DeepSeekModelInfo(kind, base_url, model);
}

}  // namespace quillmar::provider
