#include "provider/vendors.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "base/ascii.h"
#include "base/text.h"
#include "urlutil/url.h"

namespace quillmar::provider {
namespace {

// The hosts and domains behind each vendor.
constexpr std::string_view kDeepSeekHost = "api.deepseek.com";
constexpr std::string_view kDeepSeekDomain = "deepseek.com";
constexpr std::string_view kMiniMaxHost = "api.minimax.io";
constexpr std::string_view kMiniMaxDomain = "minimax.io";
constexpr std::string_view kLongCatHost = "api.longcat.chat";
constexpr std::string_view kLongCatDomain = "longcat.chat";
constexpr std::string_view kOllamaCloudDomain = "ollama.com";
constexpr std::string_view kZhipuHost = "open.bigmodel.cn";
constexpr std::string_view kZhipuDomain = "bigmodel.cn";
constexpr std::string_view kZhipuGlobalHost = "api.z.ai";
constexpr std::string_view kZhipuGlobalDomain = "z.ai";
constexpr std::string_view kOpenAiHost = "api.openai.com";
constexpr std::string_view kGeminiHost = "generativelanguage.googleapis.com";
constexpr std::string_view kKimiGlobalHost = "api.moonshot.ai";
constexpr std::string_view kKimiMainlandHost = "api.moonshot.cn";
constexpr std::string_view kMiMoDomain = "xiaomimimo.com";

// The lower-cased host name (no port, no brackets) of a URL; "" when it does
// not parse.
std::string HostOf(std::string_view url) {
  base::Result<urlutil::Url> parsed = urlutil::Parse(url);
  return parsed ? base::AsciiLower(parsed->Hostname()) : std::string();
}

bool MatchesVendorHost(std::string_view url, std::string_view domain,
                       std::initializer_list<std::string_view> hosts) {
  std::string host = HostOf(url);
  if (host.empty()) return false;
  for (std::string_view wanted : hosts) {
    if (host == wanted) return true;
  }
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool HostIs(std::string_view url, std::string_view wanted) { return HostOf(url) == wanted; }

}  // namespace

bool IsDeepSeek(std::string_view url) {
  return MatchesVendorHost(url, kDeepSeekDomain, {kDeepSeekHost});
}
bool IsMiniMax(std::string_view url) {
  return MatchesVendorHost(url, kMiniMaxDomain, {kMiniMaxHost});
}
bool IsLongCat(std::string_view url) {
  return MatchesVendorHost(url, kLongCatDomain, {kLongCatHost});
}
bool IsOllamaCloud(std::string_view url) {
  return MatchesVendorHost(url, kOllamaCloudDomain, {kOllamaCloudDomain});
}
bool IsZhipu(std::string_view url) {
  return MatchesVendorHost(url, kZhipuDomain, {kZhipuHost}) ||
         MatchesVendorHost(url, kZhipuGlobalDomain, {kZhipuGlobalHost});
}
bool IsOpenAi(std::string_view url) { return HostIs(url, kOpenAiHost); }
bool IsGeminiApi(std::string_view url) { return HostIs(url, kGeminiHost); }
bool IsTokenRhythm(std::string_view url) { return HostIs(url, kTokenRhythmHost); }
bool IsKimiApi(std::string_view url) {
  std::string host = HostOf(url);
  return host == kKimiGlobalHost || host == kKimiMainlandHost;
}
bool IsMiMo(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return false;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* host_part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host_part, 0) != CURLUE_OK) return false;
  std::string host = base::ToLower(host_part);
  curl_free(host_part);
  return host.ends_with(fmt::format(".{}", kMiMoDomain));
}

bool IsOfficialDeepSeekVisionModel(std::string_view model) {
  return base::EqualFoldAscii(base::TrimSpace(model), "deepseek-v4-flash-vision-exp");
}

bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool has_catalog_facts,
                               bool declared_vision) {
  if (!known_deepseek && !IsDeepSeek(endpoint_url)) return declared_vision;
  return (!has_catalog_facts || declared_vision) && IsOfficialDeepSeekVisionModel(model);
}

}  // namespace quillmar::provider
