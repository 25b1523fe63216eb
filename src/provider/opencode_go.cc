#include "provider/opencode_go.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/text.h"
#include "provider/published_catalog.h"
#include "provider/vendor_url.h"

namespace quillmar::provider {
namespace {

struct BuiltinLimits {
  std::string_view Model;
  OpenCodeGoModelLimits Limits;
};

constexpr BuiltinLimits kChatModels[] = {
    {"glm-5.3", {1'000'000, 131'072}},
    {"glm-5.2", {1'000'000, 131'072}},
    {"glm-5.1", {202'752, 32'768}},
    {"kimi-k3", {1'048'576, 131'072}},
    {"kimi-k2.7-code", {262'144, 262'144}},
    {"kimi-k2.6", {262'144, 65'536}},
    {"deepseek-v4-pro", {1'000'000, 384'000}},
    {"deepseek-v4-flash", {1'000'000, 384'000}},
    {"deepseek-v4-flash-vision-exp", {1'000'000, 384'000}},
    {"mimo-v2.5-pro", {1'048'576, 128'000}},
    {"mimo-v2.5", {1'000'000, 128'000}},
    {"hy3", {256'000, 64'000}},
};

constexpr BuiltinLimits kAnthropicModels[] = {
    {"qwen3.8-max", {1'000'000, 131'072}}, {"qwen3.7-max", {1'000'000, 65'536}},
    {"qwen3.7-plus", {1'000'000, 65'536}}, {"qwen3.6-plus", {1'000'000, 65'536}},
    {"minimax-m3", {1'000'000, 131'072}},  {"minimax-m2.7", {204'800, 131'072}},
    {"minimax-m2.5", {204'800, 65'536}},
};

constexpr BuiltinLimits kResponsesModels[] = {
    {"grok-4.5", {500'000, 500'000}},
    {"gpt-5.6-luna", {1'050'000, 128'000}},
    {"muse-spark-1.2-contributor", {1'048'576, 131'072}},
};

// Models that take images when the published catalog does not list them.
constexpr std::string_view kChatImageModels[] = {"kimi-k3"};
constexpr std::string_view kAnthropicImageModels[] = {"qwen3.8-max", "qwen3.7-plus",
                                                      "qwen3.6-plus"};
constexpr std::string_view kResponsesImageModels[] = {"grok-4.5", "gpt-5.6-luna",
                                                      "muse-spark-1.2-contributor"};

struct Family {
  std::string_view Name;
  std::string_view Kind;      // the provider kind that serves it
  std::string_view Protocol;  // the published catalog's API family
  std::string_view Base;
  std::string_view Path;
  std::span<const BuiltinLimits> Models;
  std::span<const std::string_view> ImageModels;
};

const std::array<Family, 3> kFamilies = {{
    {kOpenCodeGoChat, "openai", "openai-completions", kOpenCodeGoChatBase, "/zen/go/v1",
     kChatModels, kChatImageModels},
    {kOpenCodeGoAnthropic, "anthropic", "anthropic-messages", kOpenCodeGoAnthropicBase, "/zen/go",
     kAnthropicModels, kAnthropicImageModels},
    {kOpenCodeGoResponses, "responses", "openai-responses", kOpenCodeGoResponsesBase, "/zen/go/v1",
     kResponsesModels, kResponsesImageModels},
}};

const Family* FindFamily(std::string_view name) {
  for (const Family& family : kFamilies) {
    if (family.Name == name) return &family;
  }
  return nullptr;
}

std::string_view WithoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::map<std::string, OpenCodeGoModelLimits> MergedModels(const Family& family) {
  std::map<std::string, OpenCodeGoModelLimits> out;
  for (const BuiltinLimits& entry : family.Models) out.emplace(entry.Model, entry.Limits);
  for (const PublishedModel& entry : PublishedModels(kOpenCodeGoCatalogProvider)) {
    if (!base::EqualFoldAscii(entry.Api, family.Protocol)) continue;
    if (WithoutTrailingSlashes(entry.BaseUrl) != family.Base) continue;
    out[entry.Id] = OpenCodeGoModelLimits{entry.ContextWindow, entry.MaxOutputTokens};
  }
  return out;
}

std::optional<OpenCodeGoModelLimits> LookupIn(const Family& family, std::string_view model) {
  const std::string id = base::AsciiLower(base::TrimSpace(model));
  if (id.empty()) return std::nullopt;
  for (const auto& [key, limits] : MergedModels(family)) {
    if (base::AsciiLower(key) == id) return limits;
  }
  return std::nullopt;
}

// The escaped path of an official plan base URL without trailing "/";
// nullopt for any other URL.
std::optional<std::string> OfficialPath(std::string_view base_url) {
  std::optional<detail::VendorUrl> url = detail::ParseVendorUrl(base_url);
  if (!url || url->Scheme != "https" || url->Host != kOpenCodeHost) return std::nullopt;
  if (url->HasPort || url->HasUser || url->HasQuery || url->HasFragment) return std::nullopt;
  return std::string(WithoutTrailingSlashes(url->Path));
}

// The prompt-cache session key of WithCacheSession.
const base::ContextKey<std::string> kCacheSessionKey{};

// The family of an official route.
const Family* RouteFamily(std::string_view kind, std::string_view base_url) {
  const std::optional<std::string> path = OfficialPath(base_url);
  if (!path) return nullptr;
  const std::string k = base::AsciiLower(base::TrimSpace(kind));
  if ((k.empty() || k == "chat" || k == "openai") && *path == "/zen/go/v1") {
    return FindFamily(kOpenCodeGoChat);
  }
  if (k == "anthropic" && *path == "/zen/go") return FindFamily(kOpenCodeGoAnthropic);
  if (k == "responses" && *path == "/zen/go/v1") return FindFamily(kOpenCodeGoResponses);
  return nullptr;
}

}  // namespace

std::map<std::string, OpenCodeGoModelLimits> OpenCodeGoChatModels() {
  return MergedModels(*FindFamily(kOpenCodeGoChat));
}

std::map<std::string, OpenCodeGoModelLimits> OpenCodeGoAnthropicModels() {
  return MergedModels(*FindFamily(kOpenCodeGoAnthropic));
}

std::map<std::string, OpenCodeGoModelLimits> OpenCodeGoResponsesModels() {
  return MergedModels(*FindFamily(kOpenCodeGoResponses));
}

std::vector<std::string> OpenCodeGoModelIds(std::string_view family) {
  const Family* f = FindFamily(family);
  if (f == nullptr) return {};
  std::vector<std::string> ids;
  for (const auto& [id, limits] : MergedModels(*f)) ids.push_back(id);
  return ids;  // a std::map iterates in ascending byte order
}

std::vector<std::string> OpenCodeGoVisionModelIds(std::string_view family) {
  const Family* f = FindFamily(family);
  if (f == nullptr) return {};
  std::vector<std::string> ids;
  for (std::string& id : OpenCodeGoModelIds(family)) {
    std::optional<transcript::ModelInfo> info = OpenCodeGoModelInfo(f->Kind, f->Base, id);
    if (info && info->SupportsInput(transcript::kModalityImage)) ids.push_back(std::move(id));
  }
  return ids;
}

std::optional<std::string_view> OfficialOpenCodeGoRoute(std::string_view kind,
                                                        std::string_view base_url) {
  const Family* family = RouteFamily(kind, base_url);
  if (family == nullptr) return std::nullopt;
  return family->Name;
}

std::optional<OpenCodeGoModelLimits> LookupOfficialOpenCodeGo(std::string_view kind,
                                                              std::string_view base_url,
                                                              std::string_view model) {
  const Family* family = RouteFamily(kind, base_url);
  if (family == nullptr) return std::nullopt;
  if (std::optional<OpenCodeGoModelLimits> limits = LookupIn(*family, model)) return limits;
  // The anthropic and responses routes serve the chat family's DeepSeek
  // models too.
  if (family->Name != kOpenCodeGoChat &&
      base::AsciiLower(base::TrimSpace(model)).starts_with("deepseek-")) {
    return LookupIn(*FindFamily(kOpenCodeGoChat), model);
  }
  return std::nullopt;
}

std::vector<std::string> FilterOfficialOpenCodeGoModels(std::string_view kind,
                                                        std::string_view base_url,
                                                        std::vector<std::string> models) {
  if (RouteFamily(kind, base_url) == nullptr) return models;
  std::erase_if(models, [&](const std::string& model) {
    return !LookupOfficialOpenCodeGo(kind, base_url, model).has_value();
  });
  return models;
}

std::optional<transcript::ModelInfo> CatalogModelInfo(std::string_view kind,
                                                      std::string_view base_url,
                                                      std::string_view model) {
  const Family* family = RouteFamily(kind, base_url);
  if (family == nullptr) return std::nullopt;
  const std::string_view id = base::TrimSpace(model);
  for (const PublishedModel& entry : PublishedModels(kOpenCodeGoCatalogProvider)) {
    if (entry.Id == id && base::AsciiLower(base::TrimSpace(entry.Api)) == family->Protocol) {
      return ModelInfoFromPublished(entry);
    }
  }
  return std::nullopt;
}

std::optional<transcript::ModelInfo> OpenCodeGoModelInfo(std::string_view kind,
                                                         std::string_view base_url,
                                                         std::string_view model) {
  if (std::optional<transcript::ModelInfo> info = CatalogModelInfo(kind, base_url, model))
    return info;
  const Family* family = RouteFamily(kind, base_url);
  if (family == nullptr || !LookupOfficialOpenCodeGo(kind, base_url, model)) return std::nullopt;
  transcript::ModelInfo info;
  info.Id = std::string(base::TrimSpace(model));
  info.InputModalities.emplace_back(transcript::kModalityText);
  const std::string lower = base::AsciiLower(info.Id);
  if (std::find(family->ImageModels.begin(), family->ImageModels.end(), lower) !=
      family->ImageModels.end()) {
    info.InputModalities.emplace_back(transcript::kModalityImage);
  }
  return info;
}

base::Context WithCacheSession(const base::Context& ctx, std::string_view session_id) {
  const base::Sha256Digest digest = base::Sha256(session_id);
  const std::string_view first_half(reinterpret_cast<const char*>(digest.data()), 16);
  return base::WithValue(ctx, kCacheSessionKey, "quillmar-" + base::HexEncode(first_half));
}

std::string CacheSessionKey(const base::Context& ctx) {
  const std::string* key = ctx.Value(kCacheSessionKey);
  return key != nullptr ? *key : std::string();
}

std::string NewCacheSessionId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out = "quillmar-";
  // 256 is a multiple of 32, so every character is equally likely.
  for (unsigned char byte : base::RandomBytes(26)) out += kAlphabet[byte % 32];
  return out;
}

void ApplyOpenCodeGoHeaders(const base::Context& ctx, http::Request& request,
                            std::string_view base_url, const http::Headers& identity) {
  const std::optional<std::string> path = OfficialPath(base_url);
  if (!path || (*path != "/zen/go/v1" && *path != "/zen/go" && *path != "/zen/v1")) return;
  if (!request.Headers.Has("User-Agent")) {
    // Our transport adds no user agent of its own, so leaving the field out
    // when the identity has none sends no user agent at all.
    std::string agent = identity.Get("User-Agent");
    if (!agent.empty()) request.Headers.Set("User-Agent", std::move(agent));
  }
  if (!request.Headers.Has("x-opencode-session")) {
    std::string session = CacheSessionKey(ctx);
    if (session.empty()) session = identity.Get("x-opencode-session");
    if (!session.empty()) request.Headers.Set("x-opencode-session", std::move(session));
  }
}

}  // namespace quillmar::provider
