// The reason phrases of HTTP status codes, for status lines this system
// writes (the fake vendor's replies) and shows (web_fetch's results).
#pragma once

#include <string_view>

namespace quillmar::base {

// The standard phrase of status ("Not Found" for 404); empty for a code
// without one.
std::string_view HttpReasonPhrase(int status);

}  // namespace quillmar::base
