// The process writer id: made once per process and written into the branch
// metadata, event records and lease records, so that a reader can tell which
// process wrote what. "<host>-<pid>-<16 hex digits of randomness>".
#pragma once

#include <string>
#include <string_view>

namespace quillmar::session::lease {

// A fresh writer id for this host and process.
std::string NewSessionWriterId();
// This process's writer id, made on first use and fixed from then on.
const std::string& ProcessWriterId();

namespace detail {
// The id from its parts: the host name trimmed ("unknown-host" when empty)
// with every character outside A-Z a-z 0-9 . _ - (a non-ASCII character
// counting as one) replaced by "-".
std::string FormatWriterId(std::string_view host, long pid, std::string_view random_hex);
}  // namespace detail

}  // namespace quillmar::session::lease
