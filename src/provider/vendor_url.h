// The parts of a vendor base URL that the built-in catalog rules look at.
// Internal to the provider package.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::provider::detail {

struct VendorURL {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, without port or brackets
  std::string path;    // escaped, as written (dot segments kept)
  bool has_user = false;
  bool has_port = false;
  bool has_query = false;
  bool has_fragment = false;
};

// The parts of an absolute URL (white space around it ignored); nullopt
// when it does not parse.
std::optional<VendorURL> ParseVendorURL(std::string_view text);

}  // namespace quillmar::provider::detail
