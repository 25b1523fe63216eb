#include "provider/url_parts.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"

namespace quillmar::provider::detail {

namespace {

struct UrlHandleDeleter {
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

std::optional<UrlParts> ParseUrlParts(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  // libcurl reads "https:///x" as host "x"; an empty authority has no host.
  size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.substr(colon + 1).starts_with("///")) {
    UrlParts parts;
    parts.Scheme = base::AsciiLower(text.substr(0, colon));
    parts.Path = std::string(text.substr(colon + 3));
    return parts;
  }
  std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  std::string owned(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.Scheme = base::AsciiLower(Part(handle.get(), CURLUPART_SCHEME));
  parts.Host = base::AsciiLower(Part(handle.get(), CURLUPART_HOST));
  if (parts.Host.size() >= 2 && parts.Host.front() == '[' && parts.Host.back() == ']') {
    parts.Host = parts.Host.substr(1, parts.Host.size() - 2);
  }
  bool has_user = false;
  bool has_password = false;
  parts.User = Part(handle.get(), CURLUPART_USER, &has_user);
  Part(handle.get(), CURLUPART_PASSWORD, &has_password);
  if (has_password && parts.User.empty()) parts.User = ":";
  Part(handle.get(), CURLUPART_PORT, &parts.HasPort);
  parts.Path = Part(handle.get(), CURLUPART_PATH);
  Part(handle.get(), CURLUPART_QUERY, &parts.HasQuery);
  Part(handle.get(), CURLUPART_FRAGMENT, &parts.HasFragment);
  return parts;
}

bool HostMatches(std::string_view url, std::string_view domain,
                 std::initializer_list<std::string_view> hosts) {
  std::optional<UrlParts> parts = ParseUrlParts(url);
  if (!parts || parts->Host.empty()) return false;
  for (std::string_view host : hosts) {
    if (parts->Host == host) return true;
  }
  return !domain.empty() && parts->Host.size() > domain.size() && parts->Host.ends_with(domain) &&
         parts->Host[parts->Host.size() - domain.size() - 1] == '.';
}

}  // namespace quillmar::provider::detail
