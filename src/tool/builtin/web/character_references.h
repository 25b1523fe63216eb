// Decoding of HTML character references ("&amp;", "&#233;", "&#x1F600;")
// in text and attribute values, for the HTML tokenizer and the HTML-to-text
// conversion.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::tool::web {

// The text with every character reference replaced by what it names.
// Numeric references outside Unicode, surrogates and zero become U+FFFD;
// the C1 range is read as Windows-1252, as browsers do. Named references
// need their ";" except the few legacy names browsers accept without it;
// in an attribute value such a legacy name followed by "=" or a letter or
// digit stays as written. Anything that names nothing stays as written.
std::string DecodeCharacterReferences(std::string_view text, bool in_attribute = false);

}  // namespace quillmar::tool::web
