#include "provider/builtin_models.h"

#include <string>

#include "base/ascii.h"
#include "base/text.h"
#include "provider/opencode_go.h"
#include "provider/vendor_url.h"

namespace quillmar::provider {
namespace {

struct BuiltinModel {
  std::string_view id;
  bool images;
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
  info.ID = std::string(id);
  info.InputModalities.emplace_back(transcript::ModalityText);
  if (images) info.InputModalities.emplace_back(transcript::ModalityImage);
  return info;
}

bool IsHTTPSOn(std::string_view base_url, std::string_view host, bool port_allowed) {
  const std::optional<detail::VendorURL> url = detail::ParseVendorURL(base_url);
  return url && url->scheme == "https" && url->host == host && (port_allowed || !url->has_port);
}

std::optional<transcript::ModelInfo> DeepSeekModelInfo(std::string_view kind,
                                                       std::string_view base_url,
                                                       std::string_view model) {
  const std::string k = base::AsciiLower(base::TrimSpace(kind));
  if (k != "openai" && k != "responses" && k != "anthropic") return std::nullopt;
  if (!IsHTTPSOn(base_url, kDeepSeekAPIHost, /*port_allowed=*/true)) return std::nullopt;
  const std::string_view id = base::TrimSpace(model);
  for (const BuiltinModel& m : kDeepSeekModels) {
    if (m.id == id) return Info(id, m.images);
  }
  return std::nullopt;
}

}  // namespace

std::optional<transcript::ModelInfo> ModelScopeModelInfo(std::string_view kind,
                                                         std::string_view base_url,
                                                         std::string_view model) {
  if (!base::EqualFoldAscii(base::TrimSpace(kind), "openai")) return std::nullopt;
  if (!IsHTTPSOn(base_url, kModelScopeInferenceHost, /*port_allowed=*/false)) return std::nullopt;
  const std::string_view id = base::TrimSpace(model);
  const std::string lower = base::AsciiLower(id);
  for (const BuiltinModel& m : kModelScopeModels) {
    if (m.id == lower) return Info(id, m.images);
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
