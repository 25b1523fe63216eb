#include "lsp/uri.h"

#include <algorithm>

#include "base/text.h"
#include "urlutil/url.h"

namespace quillmar::lsp {

std::string PathToUri(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() > 1 && p[1] == ':') p.insert(p.begin(), '/');
  return "file://" + urlutil::PathEscape(p);
}

std::string UriToPath(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || base::ToLower(uri.substr(0, kScheme.size())) != kScheme) {
    return std::string(uri);
  }
  std::string_view rest = uri.substr(kScheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string(uri);
  std::string_view encoded = rest.substr(slash);
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  base::Result<std::string> decoded = urlutil::PathUnescape(encoded);
  if (!decoded) return std::string(uri);
  std::string path = std::move(*decoded);
  // A drive letter ("/C:/x") is a Windows path.
  if (path.size() > 2 && path[0] == '/' && path[2] == ':') {
    path.erase(0, 1);
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

}  // namespace quillmar::lsp
