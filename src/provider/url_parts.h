// The parts of an absolute URL that the vendor and host rules look at,
// read with libcurl's URL parser. Internal to the provider packages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::provider::detail {

struct UrlParts {
  std::string Scheme;  // lower-cased
  std::string Host;    // lower-cased, without port or brackets
  std::string User;    // user information; empty when none
  std::string Path;    // escaped path
  bool HasPort = false;
  bool HasQuery = false;
  bool HasFragment = false;
};

// nullopt when text is not an absolute URL.
std::optional<UrlParts> ParseUrlParts(std::string_view text);

// True when the URL's host equals one of hosts or ends with "." + domain
// (an empty domain matches no sub-domain). False when the URL does not parse.
bool HostMatches(std::string_view url, std::string_view domain,
                 std::initializer_list<std::string_view> hosts);

}  // namespace quillmar::provider::detail
