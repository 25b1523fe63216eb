#include "provider/url_parts.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"

namespace quillmar::provider::detail {

namespace {

struct URLHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// The part, or "" when the URL has none.
std::string Part(CURLU* handle, CURLUPart part, bool* present = nullptr) {
  char* value = nullptr;
  CURLUcode rc = curl_url_get(handle, part, &value, 0);
  if (present != nullptr) *present = rc == CURLUE_OK;
  if (rc != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<URLParts> ParseURLParts(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  // libcurl reads "https:///x" as host "x"; an empty authority has no host.
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.substr(colon + 1).starts_with("///")) {
    URLParts parts;
    parts.scheme = base::AsciiLower(text.substr(0, colon));
    parts.path = std::string(text.substr(colon + 3));
    return parts;
  }
  std::unique_ptr<CURLU, URLHandleDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  std::string owned(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  URLParts parts;
  parts.scheme = base::AsciiLower(Part(handle.get(), CURLUPART_SCHEME));
  parts.host = base::AsciiLower(Part(handle.get(), CURLUPART_HOST));
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  bool has_user = false;
  bool has_password = false;
  parts.user = Part(handle.get(), CURLUPART_USER, &has_user);
  Part(handle.get(), CURLUPART_PASSWORD, &has_password);
  if (has_password && parts.user.empty()) parts.user = ":";
  Part(handle.get(), CURLUPART_PORT, &parts.has_port);
  parts.path = Part(handle.get(), CURLUPART_PATH);
  Part(handle.get(), CURLUPART_QUERY, &parts.has_query);
  Part(handle.get(), CURLUPART_FRAGMENT, &parts.has_fragment);
  return parts;
}

bool HostMatches(std::string_view url, std::string_view domain,
                 std::initializer_list<std::string_view> hosts) {
  std::optional<URLParts> parts = ParseURLParts(url);
  if (!parts || parts->host.empty()) return false;
  for (std::string_view host : hosts) {
    if (parts->host == host) return true;
  }
  return !domain.empty() && parts->host.size() > domain.size() &&
         parts->host.ends_with(domain) &&
         parts->host[parts->host.size() - domain.size() - 1] == '.';
}

}  // namespace quillmar::provider::detail
