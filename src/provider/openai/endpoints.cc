#include "provider/openai/endpoints.h"

#include <initializer_list>
#include <optional>

#include "base/ascii.h"
#include "base/text.h"
#include "provider/vendors.h"
#include "urlutil/url.h"

namespace quillmar::provider::openai {
namespace {

constexpr std::string_view kTokenRhythmOrigin = "https://api.tokenrhythm.com";
constexpr std::string_view kStepFunGlobalHost = "api.stepfun.ai";
constexpr std::string_view kStepFunMainlandHost = "api.stepfun.com";

std::string_view TrimTrailingSlashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// "" then "/v1" then "/v1/v1" (or the StepFun plan roots), each alone or
// followed by one or two copies of a known suffix.
bool KnownPath(std::string_view path, std::initializer_list<std::string_view> prefixes) {
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  for (std::string_view prefix : prefixes) {
    if (path == prefix) return true;
    for (std::string_view suffix : {"/chat/completions", "/models"}) {
      std::string once = std::string(prefix) + std::string(suffix);
      if (path == once || path == once + std::string(suffix)) return true;
    }
  }
  return false;
}

bool TokenRhythmKnownPath(std::string_view path) {
  return path.empty() || path == "/" || KnownPath(path, {"", "/v1", "/v1/v1"});
}

bool StepFunPlanKnownPath(std::string_view path) {
  return KnownPath(path, {"/step_plan", "/step_plan/v1", "/step_plan/v1/v1"});
}

// The URL when it is a plain https URL of an accepted host with a known
// path; nullopt otherwise.
template <class HostOk, class PathOk>
std::optional<urlutil::Url> CanonicalCandidate(std::string_view url, const HostOk& host_ok,
                                               const PathOk& path_ok) {
  url = base::TrimSpace(url);
  if (url.empty() || url.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  base::Result<urlutil::Url> parsed = urlutil::Parse(url);
  // The scheme as written, not only as parsed: "HTTPS:" is not the spelling.
  if (!parsed || parsed->Scheme != "https" || !url.starts_with("https:")) return std::nullopt;
  if (parsed->Host.empty() || !parsed->Opaque.empty()) return std::nullopt;
  if (!host_ok(parsed->Hostname())) return std::nullopt;
  if (std::string port = parsed->Port(); !port.empty() && port != "443") return std::nullopt;
  if (parsed->User) return std::nullopt;
  // An escaped path is not one of the known spellings.
  if (!parsed->RawPath.empty()) return std::nullopt;
  if (!path_ok(parsed->Path)) return std::nullopt;
  return std::move(*parsed);
}

std::string CanonicalTokenRhythmEndpoint(std::string_view url, std::string_view wanted_path) {
  auto parts = CanonicalCandidate(
      url, [](const std::string& host) { return base::EqualFoldAscii(host, kTokenRhythmHost); },
      TokenRhythmKnownPath);
  if (!parts) return {};
  return std::string(kTokenRhythmOrigin) + std::string(wanted_path);
}

bool IsStepFunPlanHost(std::string_view host) {
  std::string lower = base::AsciiLower(base::TrimSpace(host));
  return lower == kStepFunGlobalHost || lower == kStepFunMainlandHost;
}

std::string CanonicalStepFunPlanEndpoint(std::string_view url, std::string_view wanted_path) {
  auto parts = CanonicalCandidate(
      url, [](const std::string& host) { return IsStepFunPlanHost(host); }, StepFunPlanKnownPath);
  if (!parts) return {};
  return "https://" + base::AsciiLower(parts->Hostname()) + std::string(wanted_path);
}

std::string CanonicalKnownVendorChatUrl(std::string_view url) {
  std::string out = CanonicalTokenRhythmEndpoint(url, "/v1/chat/completions");
  if (out.empty()) out = CanonicalStepFunPlanEndpoint(url, "/step_plan/v1/chat/completions");
  return out;
}

}  // namespace

std::string ResolveChatUrl(std::string_view request_url, std::string_view chat_url,
                           std::string_view base_url) {
  std::string_view request = base::TrimSpace(request_url);
  if (std::string canonical = CanonicalKnownVendorChatUrl(request); !canonical.empty()) {
    return canonical;
  }
  if (!request.empty()) return std::string(request);
  std::string_view chat = TrimTrailingSlashes(base::TrimSpace(chat_url));
  if (!chat.empty()) {
    std::string canonical = CanonicalKnownVendorChatUrl(chat);
    return canonical.empty() ? std::string(chat) : canonical;
  }
  if (std::string canonical = CanonicalKnownVendorChatUrl(base_url); !canonical.empty()) {
    return canonical;
  }
  return std::string(TrimTrailingSlashes(base::TrimSpace(base_url))) + "/chat/completions";
}

std::string DeepSeekPrefixChatUrl(std::string_view chat_url) {
  if (!IsDeepSeek(chat_url)) return {};
  base::Result<urlutil::Url> parsed = urlutil::Parse(base::TrimSpace(chat_url));
  if (!parsed || parsed->Scheme.empty() || parsed->Host.empty()) return {};
  // Scheme, user and host stay; path, query and fragment are the beta
  // endpoint's.
  urlutil::Url prefix;
  prefix.Scheme = parsed->Scheme;
  prefix.User = parsed->User;
  prefix.Host = parsed->Host;
  prefix.Path = "/beta/chat/completions";
  return prefix.String();
}

std::string NormalizeModelId(std::string_view base_url, std::string_view id) {
  std::string_view trimmed = base::TrimSpace(id);
  if (IsGeminiApi(base_url) && trimmed.starts_with("models/")) trimmed.remove_prefix(7);
  return std::string(trimmed);
}

}  // namespace quillmar::provider::openai
