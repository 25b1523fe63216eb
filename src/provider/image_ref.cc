#include "provider/image_ref.h"

#include <array>
#include <string>

#include "base/ascii.h"
#include "base/result.h"
#include "base/text.h"
#include "urlutil/url.h"

namespace quillmar::provider {
namespace {

constexpr std::string_view kFileIdPrefix = "file-api-";
constexpr size_t kMaxFileIdRest = 128;
constexpr size_t kMaxImageUrlLength = 8192;

bool IsFileIdChar(char c) { return base::IsAsciiAlnum(c) || c == '-' || c == '_'; }

// The extension of the last path element: from its last "." to the end,
// empty when that element has no dot.
std::string_view PathExtension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

}  // namespace

std::optional<ImageDataUrl> ParseImageDataUrl(std::string_view text) {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kBase64 = ";base64";
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = rest.substr(0, comma);
  if (header.size() <= kBase64.size() || !header.ends_with(kBase64)) return std::nullopt;
  return ImageDataUrl{.MediaType = header.substr(0, header.size() - kBase64.size()),
                      .Payload = rest.substr(comma + 1)};
}

bool IsImageFileId(std::string_view text) {
  std::string_view id = base::TrimSpace(text);
  if (!id.starts_with(kFileIdPrefix)) return false;
  std::string_view rest = id.substr(kFileIdPrefix.size());
  if (rest.empty() || rest.size() > kMaxFileIdRest) return false;
  for (char c : rest) {
    if (!IsFileIdChar(c)) return false;
  }
  return true;
}

bool IsImageHttpUrl(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty() || trimmed.size() > kMaxImageUrlLength) return false;
  base::Result<urlutil::Url> url = urlutil::Parse(trimmed);
  if (!url) return false;
  // The parser gives the scheme in lower case.
  if (url->Scheme != "http" && url->Scheme != "https") return false;
  if (url->User || url->Hostname().empty()) return false;
  std::string extension = base::ToLower(PathExtension(url->EscapedPath()));
  static constexpr std::array<std::string_view, 5> kImageExtensions = {".png", ".jpg", ".jpeg",
                                                                       ".gif", ".webp"};
  for (std::string_view known : kImageExtensions) {
    if (extension == known) return true;
  }
  return false;
}

ImageRefKind ClassifyImage(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return kImageRefNone;
  if (ParseImageDataUrl(trimmed)) return kImageRefDataUrl;
  if (IsImageFileId(trimmed)) return kImageRefFileId;
  if (IsImageHttpUrl(trimmed)) return kImageRefHttpUrl;
  return kImageRefNone;
}

}  // namespace quillmar::provider
