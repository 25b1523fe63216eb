#include "provider/responses/hosts.h"

#include <curl/curl.h>

#include <memory>

#include "base/text.h"

namespace quillmar::provider::responses::detail {
namespace {

constexpr std::string_view kDeepSeekHost = "api.deepseek.com";
constexpr std::string_view kDeepSeekDomain = "deepseek.com";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL; nullopt when the URL lacks it.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> ParseUrl(std::string_view url) {
  std::string text(base::TrimSpace(url));
  if (text.empty()) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  // Any scheme parses (the caller decides which it accepts); the path is
  // kept as written so that escapes survive.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  std::optional<std::string> scheme = Part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  parts.scheme = base::ToLower(*scheme);
  std::string host = Part(handle.get(), CURLUPART_HOST).value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  parts.host = base::ToLower(host);
  parts.has_port = Part(handle.get(), CURLUPART_PORT).has_value();
  parts.has_user = Part(handle.get(), CURLUPART_USER).has_value() ||
                   Part(handle.get(), CURLUPART_PASSWORD).has_value();
  parts.has_query = Part(handle.get(), CURLUPART_QUERY).has_value();
  parts.has_fragment = Part(handle.get(), CURLUPART_FRAGMENT).has_value();
  parts.path = Part(handle.get(), CURLUPART_PATH).value_or("");
  return parts;
}

bool HostUnder(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool IsDeepSeekHost(std::string_view url) {
  std::optional<UrlParts> parts = ParseUrl(url);
  return parts && (parts->host == kDeepSeekHost || HostUnder(parts->host, kDeepSeekDomain));
}

}  // namespace quillmar::provider::responses::detail
