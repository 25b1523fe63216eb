// Host tests on URLs: the lower-cased host of a URL and the vendor hosts
// the Responses client treats specially (first-party OpenAI, DeepSeek, the
// OpenCode Go plan).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::provider::responses::detail {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, without port or brackets
  bool has_port = false;
  bool has_user = false;
  bool has_query = false;
  bool has_fragment = false;
  std::string path;  // escaped form, as written
};

// The parts of an absolute URL (trimmed); nullopt when it does not parse or
// has no scheme.
std::optional<UrlParts> ParseUrl(std::string_view url);

// host equals domain or ends with "." + domain.
bool HostUnder(std::string_view host, std::string_view domain);

// The DeepSeek API host or any host under DeepSeek's domain.
bool IsDeepSeekHost(std::string_view url);

}  // namespace quillmar::provider::responses::detail
