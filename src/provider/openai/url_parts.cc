#include "provider/openai/url_parts.h"

#include <curl/curl.h>

#include <memory>

#include "provider/text_util.h"

namespace quillmar::provider::openai::detail {

namespace {

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// A part as written; nullopt when the URL has none.
std::optional<std::string> Part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view text) {
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  URLHandle handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string owned(text);
  // Any scheme, no guessing of a missing one, and the path kept as written.
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  URLParts parts;
  parts.scheme = AsciiLower(Part(handle.get(), CURLUPART_SCHEME).value_or(""));
  std::string host = Part(handle.get(), CURLUPART_HOST).value_or("");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  parts.host = std::move(host);
  if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
  parts.user = Part(handle.get(), CURLUPART_USER).value_or("");
  if (parts.user.empty() && Part(handle.get(), CURLUPART_PASSWORD)) parts.user = ":";
  parts.port = Part(handle.get(), CURLUPART_PORT).value_or("");
  parts.path = Part(handle.get(), CURLUPART_PATH).value_or("");
  // libcurl reports "/" for a URL without a path; keep what was written.
  size_t after_host = text.find("://");
  std::string_view rest = after_host == std::string_view::npos ? text : text.substr(after_host + 3);
  size_t path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') parts.path.clear();
  if (auto query = Part(handle.get(), CURLUPART_QUERY)) {
    parts.has_query = true;
    parts.query = *query;
  }
  if (auto fragment = Part(handle.get(), CURLUPART_FRAGMENT)) {
    parts.has_fragment = true;
    parts.fragment = *fragment;
  }
  return parts;
}

std::string HostOf(std::string_view url) {
  std::optional<URLParts> parts = ParseURL(url);
  return parts ? AsciiLower(parts->host) : std::string();
}

}  // namespace quillmar::provider::openai::detail
