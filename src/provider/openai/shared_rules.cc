#include "provider/openai/shared_rules.h"

#include <optional>

#include "base/crypto.h"
#include "provider/openai/url_parts.h"
#include "provider/text_util.h"

namespace quillmar::provider::openai::detail {

namespace {

constexpr std::string_view kOpenCodeHost = "opencode.ai";

bool IsDataURL(std::string_view text) {
  if (!text.starts_with("data:")) return false;
  text.remove_prefix(5);
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view head = text.substr(0, comma);
  return head.size() > 7 && head.ends_with(";base64");
}

bool IsFileID(std::string_view text) {
  if (!text.starts_with("file-api-")) return false;
  text.remove_prefix(9);
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsHTTPImageURL(std::string_view text) {
  if (text.empty() || text.size() > 8192) return false;
  std::optional<URLParts> parts = ParseURL(text);
  if (!parts || !parts->user.empty() || parts->host.empty()) return false;
  if (parts->scheme != "http" && parts->scheme != "https") return false;
  size_t dot = parts->path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = AsciiLower(std::string_view(parts->path).substr(dot));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp";
}

// The path of an official OpenCode base URL, trailing "/" removed.
std::optional<std::string> OpenCodePath(std::string_view base_url) {
  std::string_view trimmed = TrimSpace(base_url);
  std::optional<URLParts> parts = ParseURL(trimmed);
  if (!parts || parts->scheme != "https" || !EqualFoldAscii(parts->host, kOpenCodeHost)) {
    return std::nullopt;
  }
  if (!parts->port.empty() || !parts->user.empty() || parts->has_query || parts->has_fragment) {
    return std::nullopt;
  }
  std::string path = parts->path;
  while (path.ends_with('/')) path.pop_back();
  return path;
}

}  // namespace

ImageRefKind ClassifyImage(std::string_view ref) {
  ref = TrimSpace(ref);
  if (ref.empty()) return ImageRefKind::None;
  if (IsDataURL(ref)) return ImageRefKind::DataURL;
  if (IsFileID(ref)) return ImageRefKind::FileID;
  if (IsHTTPImageURL(ref)) return ImageRefKind::HTTPURL;
  return ImageRefKind::None;
}

void ApplyOpenCodeGoHeaders(HttpHeaders& headers, std::string_view base_url,
                            const HttpHeaders& identity) {
  std::optional<std::string> path = OpenCodePath(base_url);
  if (!path || (*path != "/zen/go/v1" && *path != "/zen/go" && *path != "/zen/v1")) return;
  if (!headers.Has("User-Agent")) headers.Set("User-Agent", identity.Get("User-Agent"));
  if (!headers.Has("x-opencode-session")) {
    std::string session = identity.Get("x-opencode-session");
    if (!session.empty()) headers.Set("x-opencode-session", std::move(session));
  }
}

std::string NewCacheSessionID() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out = "quillmar-";
  std::string random = base::RandomBytes(26);
  for (unsigned char byte : random) out += kAlphabet[byte % 32];
  return out;
}

base::Error AnnotateToolSchemaFailure(const base::Error& err,
                                      const std::vector<ToolSchema>& tools) {
  (void)tools;
  return err;
}

}  // namespace quillmar::provider::openai::detail
