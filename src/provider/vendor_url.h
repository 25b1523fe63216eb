// The parts of a vendor base URL that the built-in catalog rules look at.
// Internal to the provider package.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::provider::detail {

struct VendorUrl {
  std::string Scheme;  // lower-cased
  std::string Host;    // lower-cased, without port or brackets
  std::string Path;    // escaped, as written (dot segments kept)
  bool HasUser = false;
  bool HasPort = false;
  bool HasQuery = false;
  bool HasFragment = false;
};

// The parts of an absolute URL (white space around it ignored); nullopt
// when it does not parse.
std::optional<VendorUrl> ParseVendorUrl(std::string_view text);

}  // namespace quillmar::provider::detail
