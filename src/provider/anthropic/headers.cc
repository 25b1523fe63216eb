#include "provider/anthropic/headers.h"

#include "base/ascii.h"
#include "base/text.h"
#include "provider/image_ref.h"
#include "provider/opencode_go.h"

namespace quillmar::provider::anthropic {

bool ReservedCustomHeader(std::string_view name) {
  std::string lower = base::AsciiLower(base::TrimSpace(name));
  return lower == "accept" || lower == "x-api-key" || lower == "content-type" ||
         lower == "authorization" || lower == "anthropic-beta" || lower == "anthropic-version";
}

std::map<std::string, std::string> CleanCustomHeaders(
    const std::map<std::string, std::string>& in) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : in) {
    std::string_view trimmed = base::TrimSpace(name);
    if (trimmed.empty() || ReservedCustomHeader(trimmed)) continue;
    out[std::string(trimmed)] = std::string(base::TrimSpace(value));
  }
  return out;
}

namespace {

// "x-custom-id" -> "X-Custom-Id", as header names are conventionally sent.
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? base::ToAsciiUpper(c) : base::ToAsciiLower(c);
    upper = c == '-';
  }
  return out;
}

}  // namespace

bool VisionRequestUsesFileId(const Request& request) {
  for (const transcript::Message& message : request.Messages) {
    if (message.Role != transcript::kRoleUser && message.Role != transcript::kRoleTool) continue;
    for (const std::string& image : message.Images) {
      if (ClassifyImage(image) == kImageRefFileId) return true;
    }
  }
  return false;
}

void ApplyAttemptHeaders(const base::Context& ctx, const Settings& settings, bool files_beta,
                         http::Request& request) {
  http::Headers& headers = request.Headers;
  headers.Set("Content-Type", "application/json");
  headers.Set("Accept", "text/event-stream");
  if (settings.AuthHeader) {
    headers.Set("Authorization", "Bearer " + settings.ApiKey);
  } else {
    headers.Set("x-api-key", settings.ApiKey);
  }
  headers.Set("anthropic-version", std::string(kAnthropicVersion));
  if (files_beta) headers.Set("anthropic-beta", std::string(kFilesBeta));
  for (const auto& [name, value] : CleanCustomHeaders(settings.Headers))
    headers.Set(CanonicalHeaderName(name), value);
  ApplyOpenCodeGoHeaders(ctx, request, settings.BaseUrl, settings.IdentityHeaders);
}

http::Headers NewIdentityHeaders() {
  http::Headers headers;
  headers.Set("User-Agent", "Quillmar");
  headers.Set("X-Opencode-Session", NewCacheSessionId());
  return headers;
}

}  // namespace quillmar::provider::anthropic
