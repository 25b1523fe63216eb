// Text helpers the rest of the system formats its messages with.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::base {

// A double-quoted string with Go-style escapes (the "%q" of message formats):
// \" \\ \a \b \f \n \r \t \v, \xNN for bytes that are not valid UTF-8,
// \uNNNN / \UNNNNNNNN for non-printable code points; printable text as is.
std::string Quote(std::string_view text);

}  // namespace quillmar::base
