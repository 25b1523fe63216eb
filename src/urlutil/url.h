// URLs as the network code, the proxy rules and the JSON Schema validator
// read them: parsing into parts with percent-decoding, the escaped path,
// printing back and resolving a reference against a base (RFC 3986).
//
// Parsing is lenient in the usual way (a relative reference is a URL
// without scheme and host) and strict about what would change meaning:
// control characters, bad escapes, bad ports and bad host characters are
// refused. Error texts never repeat the URL, which may carry a password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::urlutil {

struct UserInfo {
  std::string Username;  // decoded
  std::string Password;  // decoded
  bool HasPassword = false;
};

struct Url {
  std::string Scheme;  // lower-cased
  // For a scheme without "//" and without a leading "/" ("urn:a:b",
  // "mailto:x"): everything after the colon, query excluded.
  std::string Opaque;
  std::optional<UserInfo> User;
  // Host and optional ":port", decoded; IPv6 literals keep their brackets.
  std::string Host;
  std::string Path;          // decoded
  std::string RawPath;       // the path as written, when it differs from the default escaping
  bool ForceQuery = false;   // the URL ended with a "?" and no query
  std::string RawQuery;      // without the "?"
  std::string Fragment;      // decoded
  bool HasFragment = false;  // a "#" was present, even with nothing after it

  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port digits; "" when there is none.
  std::string Port() const;
  // The path in its escaped form (raw_path when it is a valid escaping).
  std::string EscapedPath() const;
  bool IsAbsolute() const { return !Scheme.empty(); }
  // The URL written back; the password, if any, included.
  std::string String() const;
};

// Parses an absolute URL or a relative reference.
[[nodiscard]] base::Result<Url> Parse(std::string_view text);

// RFC 3986 section 5.2: ref resolved against base (dot segments removed).
Url ResolveReference(const Url& base, const Url& ref);

// Percent-decoding of a path or fragment piece; fails on a bad escape.
[[nodiscard]] base::Result<std::string> PathUnescape(std::string_view text);
// Percent-encoding for a path (keeps "/"), for a fragment, for user info.
std::string PathEscape(std::string_view text);
std::string FragmentEscape(std::string_view text);

}  // namespace quillmar::urlutil
