#include "provider/anthropic/upstream.h"

#include "provider/reasoning_replay.h"
#include "provider/text_util.h"
#include "provider/transcript_normalize.h"
#include "provider/url_parts.h"

namespace quillmar::provider::anthropic::upstream {

// ---- vendor hosts ----

bool IsDeepSeekHost(std::string_view url) {
  return provider::detail::HostMatches(url, "deepseek.com", {"api.deepseek.com"});
}

bool IsMiMoEndpoint(std::string_view url) {
  return provider::detail::HostMatches(url, "xiaomimimo.com", {});
}

bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool catalog_facts, bool declared_vision) {
  if (!known_deepseek && !IsDeepSeekHost(endpoint_url)) return declared_vision;
  return (!catalog_facts || declared_vision) &&
         EqualFoldAscii(TrimSpace(model), "deepseek-v4-flash-vision-exp");
}

// ---- image references ----

std::optional<DataURL> ParseImageDataURL(std::string_view text) {
  if (!text.starts_with("data:")) return std::nullopt;
  std::string_view rest = text.substr(5);
  size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view head = rest.substr(0, comma);
  constexpr std::string_view kBase64 = ";base64";
  if (!head.ends_with(kBase64) || head.size() <= kBase64.size()) return std::nullopt;
  return DataURL{std::string(head.substr(0, head.size() - kBase64.size())),
                 std::string(rest.substr(comma + 1))};
}

namespace {

bool IsImageFileID(std::string_view text) {
  text = TrimSpace(text);
  constexpr std::string_view kPrefix = "file-api-";
  if (!text.starts_with(kPrefix)) return false;
  std::string_view rest = text.substr(kPrefix.size());
  if (rest.empty() || rest.size() > 128) return false;
  for (char c : rest) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsImageHTTPURL(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty() || text.size() > 8192) return false;
  std::optional<provider::detail::URLParts> parts = provider::detail::ParseURLParts(text);
  if (!parts || !parts->user.empty() || parts->host.empty()) return false;
  if (parts->scheme != "http" && parts->scheme != "https") return false;
  size_t dot = parts->path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = AsciiLower(std::string_view(parts->path).substr(dot));
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg" ||
         extension == ".gif" || extension == ".webp";
}

}  // namespace

ImageRefKind ClassifyImage(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty()) return ImageRefKind::None;
  if (ParseImageDataURL(text)) return ImageRefKind::DataURL;
  if (IsImageFileID(text)) return ImageRefKind::FileID;
  if (IsImageHTTPURL(text)) return ImageRefKind::HTTPURL;
  return ImageRefKind::None;
}

// ---- transcript preparation ----

PreparedMessages::PreparedMessages(const Provider& provider, const std::vector<Message>& messages)
    : projected_(ProjectReplaySafeMessages(&provider, messages)) {
  normalized_.emplace(NormalizeMessages(projected_.get()));
}

// ---- tool schemas ----

std::string NormalizeLegacyTupleItems(std::string_view schema) { return std::string(schema); }

base::Error AnnotateToolSchemaError(const base::Error& err, const std::vector<ToolSchema>&) {
  return err;
}

// ---- OpenCode Go plan ----

std::optional<OpenCodeGoLimits> LookupOfficialOpenCodeGo(std::string_view, std::string_view,
                                                         std::string_view) {
  return std::nullopt;
}

void ApplyOpenCodeGoHeaders(const base::Context&, HttpRequest&, std::string_view,
                            const HttpHeaders&) {}

}  // namespace quillmar::provider::anthropic::upstream
