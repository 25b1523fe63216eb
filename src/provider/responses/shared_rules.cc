#include "provider/responses/shared_rules.h"

#include <map>

#include "base/text.h"
#include "provider/responses/hosts.h"

namespace quillmar::provider::responses::detail {
namespace {

constexpr std::string_view kOpenCodeHost = "opencode.ai";
constexpr std::string_view kDeepSeekVisionModel = "deepseek-v4-flash-vision-exp";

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

}  // namespace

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

bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool facts_given, bool declared_vision) {
  if (!known_deepseek && !IsDeepSeekHost(endpoint_url)) return declared_vision;
  return (!facts_given || declared_vision) &&
         base::ToLower(base::TrimSpace(model)) == kDeepSeekVisionModel;
}

}  // namespace quillmar::provider::responses::detail
