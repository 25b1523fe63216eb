#include "provider/responses/shared_rules.h"

#include <array>
#include <map>

#include "base/json.h"
#include "base/text.h"
#include "provider/responses/hosts.h"

namespace quillmar::provider::responses::detail {
namespace {

using nlohmann::json;

constexpr std::string_view kOpenCodeHost = "opencode.ai";
constexpr std::string_view kDeepSeekVisionModel = "deepseek-v4-flash-vision-exp";

bool ParseImageDataURL(std::string_view text) {
  if (!text.starts_with("data:")) return false;
  std::string_view rest = text.substr(5);
  size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view header = rest.substr(0, comma);
  constexpr std::string_view kSuffix = ";base64";
  return header.size() > kSuffix.size() && header.ends_with(kSuffix);
}

bool IsImageFileID(std::string_view text) {
  text = base::TrimSpace(text);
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
  text = base::TrimSpace(text);
  if (text.empty() || text.size() > 8192) return false;
  std::optional<UrlParts> parts = ParseUrl(text);
  if (!parts || parts->has_user || parts->host.empty()) return false;
  if (parts->scheme != "http" && parts->scheme != "https") return false;
  size_t dot = parts->path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = base::ToLower(std::string_view(parts->path).substr(dot));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp";
}

// The official OpenCode path of a base URL (trailing "/" removed); nullopt
// for anything but plain https URLs of the OpenCode host.
std::optional<std::string> OpenCodePath(std::string_view base_url) {
  std::optional<UrlParts> parts = ParseUrl(base_url);
  if (!parts || parts->scheme != "https" || parts->host != kOpenCodeHost || parts->has_port ||
      parts->has_user || parts->has_query || parts->has_fragment) {
    return std::nullopt;
  }
  std::string path = parts->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

const std::map<std::string, int64_t, std::less<>>& ResponsesLimits() {
  static const auto* table = new std::map<std::string, int64_t, std::less<>>{
      {"grok-4.5", 500000},
      {"gpt-5.6-luna", 128000},
      {"muse-spark-1.2-contributor", 131072},
  };
  return *table;
}

// The DeepSeek models of the plan's chat table, which its other routes also serve.
const std::map<std::string, int64_t, std::less<>>& ChatDeepSeekLimits() {
  static const auto* table = new std::map<std::string, int64_t, std::less<>>{
      {"deepseek-v4-pro", 384000},
      {"deepseek-v4-flash", 384000},
      {"deepseek-v4-flash-vision-exp", 384000},
  };
  return *table;
}

std::optional<json> DecodeObject(std::string_view text) {
  base::Result<json> parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The string member key; "" when absent or null, nullopt for another type.
std::optional<std::string> StringMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ImageRefKind ClassifyImage(std::string_view ref) {
  std::string_view text = base::TrimSpace(ref);
  if (text.empty()) return ImageRefKind::None;
  if (ParseImageDataURL(text)) return ImageRefKind::DataURL;
  if (IsImageFileID(text)) return ImageRefKind::FileID;
  if (IsImageHTTPURL(text)) return ImageRefKind::HTTPURL;
  return ImageRefKind::None;
}

std::optional<int64_t> OpenCodeGoResponsesOutputLimit(std::string_view base_url,
                                                      std::string_view model) {
  std::optional<std::string> path = OpenCodePath(base_url);
  if (!path || *path != "/zen/go/v1") return std::nullopt;
  std::string id = base::ToLower(base::TrimSpace(model));
  if (id.empty()) return std::nullopt;
  if (auto it = ResponsesLimits().find(id); it != ResponsesLimits().end()) return it->second;
  if (id.starts_with("deepseek-")) {
    if (auto it = ChatDeepSeekLimits().find(id); it != ChatDeepSeekLimits().end()) {
      return it->second;
    }
  }
  return std::nullopt;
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

std::optional<ServerSearchCall> ServerSearchFromResponsesItem(std::string_view item) {
  std::optional<json> object = DecodeObject(item);
  if (!object) return std::nullopt;
  std::optional<std::string> id = StringMember(*object, "id");
  std::optional<std::string> type = StringMember(*object, "type");
  std::optional<std::string> status = StringMember(*object, "status");
  if (!id || !type || !status || *type != "web_search_call" || base::TrimSpace(*id).empty()) {
    return std::nullopt;
  }
  ServerSearchCall call;
  call.ID = *id;
  call.Raw.assign(item);
  auto action = object->find("action");
  if (action == object->end() || action->is_null()) return call;
  if (!action->is_object()) return std::nullopt;
  std::optional<std::string> action_type = StringMember(*action, "type");
  std::optional<std::string> query = StringMember(*action, "query");
  std::optional<std::string> url = StringMember(*action, "url");
  if (!action_type || !query || !url) return std::nullopt;
  call.Query = std::string(base::TrimSpace(*query));
  if (call.Query.empty()) {
    auto queries = action->find("queries");
    if (queries != action->end() && !queries->is_null()) {
      if (!queries->is_array()) return std::nullopt;
      std::string joined;
      for (size_t i = 0; i < queries->size(); ++i) {
        if (!(*queries)[i].is_string()) return std::nullopt;
        if (i > 0) joined += '\n';
        joined += (*queries)[i].get<std::string>();
      }
      call.Query = std::move(joined);
    }
  }
  if (*status == "completed" && (*action_type == "open_page" || *action_type == "find_in_page") &&
      !url->empty()) {
    call.Results.push_back(ServerSearchHit{.Title = "", .URL = *url});
  }
  auto sources = action->find("sources");
  if (sources != action->end() && !sources->is_null()) {
    if (!sources->is_array()) return std::nullopt;
    for (const json& source : *sources) {
      if (!source.is_object()) return std::nullopt;
      std::optional<std::string> source_url = StringMember(source, "url");
      std::optional<std::string> title = StringMember(source, "title");
      if (!source_url || !title) return std::nullopt;
      if (source_url->empty() && title->empty()) continue;
      call.Results.push_back(ServerSearchHit{.Title = *title, .URL = *source_url});
    }
  }
  return call;
}

bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool facts_given, bool declared_vision) {
  if (!known_deepseek && !IsDeepSeekHost(endpoint_url)) return declared_vision;
  return (!facts_given || declared_vision) &&
         base::ToLower(base::TrimSpace(model)) == kDeepSeekVisionModel;
}

}  // namespace quillmar::provider::responses::detail
