// URI references as schema identifiers use them: parsing, resolving a
// reference against a base (RFC 3986 section 5) and splitting off the
// fragment. No normalisation beyond removing dot segments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::jsonschema::detail {

struct Uri {
  std::optional<std::string> Scheme;
  std::optional<std::string> Authority;
  std::string Path;
  std::optional<std::string> Query;
  std::optional<std::string> Fragment;

  static Uri Parse(std::string_view text);
  std::string ToString() const;
  bool Absolute() const { return Scheme.has_value(); }
};

// The reference resolved against base (both as text).
std::string ResolveUri(std::string_view base, std::string_view reference);

// Splits "a#b" into "a" and "b"; without '#' the fragment is empty and
// has_fragment false.
struct SplitUri {
  std::string_view Resource;
  std::string_view Fragment;
  bool HasFragment = false;
};
SplitUri SplitFragment(std::string_view uri);

// Percent-decodes a fragment; nullopt when an escape is malformed.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace quillmar::jsonschema::detail
