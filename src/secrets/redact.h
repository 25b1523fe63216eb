// Masks credentials in free text before it is logged, shown, stored in a
// diagnostic bundle or passed back from a failure. Redact keeps enough of a
// value to recognise it; RedactCredentials leaves nothing that looks like a
// credential and serves error messages and status lines.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quillmar::secrets {

// Masks URL user information, sensitive key/value pairs, cookies, bearer
// tokens and well-known vendor token forms. Empty text comes back as is.
std::string Redact(std::string_view text);

// Redact, then the stronger passes: credential assignments, masked words and
// long mixed-case or digit-bearing tokens all become "****".
std::string RedactCredentials(std::string_view text);

// RedactCredentials of the error's message; empty for no error.
std::string RedactError(const base::Error& err);

namespace detail {
// The value with its head and tail kept and stars between, or "[redacted]"
// for short values. Exposed for tests.
std::string Mask(std::string_view value);
}  // namespace detail

}  // namespace quillmar::secrets
