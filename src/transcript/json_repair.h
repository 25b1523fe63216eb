// Checking and closing JSON text that a model produced, for tool-call
// arguments that a stream cut off. Both run on every request's history, so
// neither allocates beyond its output, and neither recurses: nesting depth
// is tracked with an explicit stack.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::transcript {

// Deepest nesting that counts as valid JSON, the same bound the system's
// parser keeps (base::ParseJson): deeper values could not be read back or
// re-encoded without risking the stack.
inline constexpr int kMaxJsonDepth = 10000;

// True when text is exactly one JSON value (surrounding white space
// allowed) nested no deeper than kMaxJSONDepth. Bytes of 0x80 and above
// inside strings are accepted as they are, as the system's encoder does.
bool ValidJson(std::string_view text);

// Closes JSON text that was cut off: an open string gets its quote (after
// dropping a dangling escape backslash), a trailing comma is dropped, a
// trailing colon gets null, and the open objects and arrays are closed
// innermost first. Returns "{}" when even that gives no valid JSON (a cut
// inside a bare word such as tru, or nesting beyond kMaxJSONDepth).
std::string CloseTruncatedJson(std::string_view text);

}  // namespace quillmar::transcript
