// The pieces of an absolute URL that the vendor rules look at, parsed with
// libcurl's URL parser. Internal to the package.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::provider::openai::detail {

struct URLParts {
  std::string scheme;  // lower-cased
  std::string user;    // user information, "" when none
  std::string host;    // without port, as written (IPv6 without brackets)
  std::string port;    // "" when none
  std::string path;    // as written, "" when none
  std::string query;   // without "?"; "" when none
  std::string fragment;
  bool has_query = false;
  bool has_fragment = false;
};

// nullopt when text is no absolute URL with a scheme and a host.
std::optional<URLParts> ParseURL(std::string_view text);

// The lower-cased host name of an absolute URL; "" when it does not parse.
std::string HostOf(std::string_view url);

}  // namespace quillmar::provider::openai::detail
