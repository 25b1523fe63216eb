#include "provider/vendor_url.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::provider::detail {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part, or nullopt when the URL has none.
std::optional<std::string> Part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<VendorUrl> ParseVendorUrl(std::string_view text) {
  const std::string trimmed(base::TrimSpace(text));
  if (trimmed.empty()) return std::nullopt;
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  // Paths are compared as written, so curl must not resolve "." and "..".
  constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), kFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  VendorUrl out;
  out.Scheme = base::AsciiLower(Part(url.get(), CURLUPART_SCHEME).value_or(""));
  out.Host = base::AsciiLower(Part(url.get(), CURLUPART_HOST).value_or(""));
  if (out.Host.size() >= 2 && out.Host.front() == '[' && out.Host.back() == ']') {
    out.Host = out.Host.substr(1, out.Host.size() - 2);
  }
  out.Path = Part(url.get(), CURLUPART_PATH).value_or("");
  out.HasUser = Part(url.get(), CURLUPART_USER).has_value() ||
                Part(url.get(), CURLUPART_PASSWORD).has_value();
  out.HasPort = Part(url.get(), CURLUPART_PORT).has_value();
  out.HasQuery = Part(url.get(), CURLUPART_QUERY).has_value();
  out.HasFragment = Part(url.get(), CURLUPART_FRAGMENT).has_value();
  return out;
}

}  // namespace quillmar::provider::detail
