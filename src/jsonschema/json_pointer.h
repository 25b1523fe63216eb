// The reference tokens of JSON Pointers, as validation errors name the
// places they report: a member name holding "/" or "~" is escaped so that it
// stays one token of the pointer.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::jsonschema {

// Appends "/" and token to pointer, with "~" written as "~0" and "/" as "~1".
void AppendPointerToken(std::string& pointer, std::string_view token);

// The member name a token stands for: "~0" reads as "~" and "~1" as "/"; any
// other "~" is kept as it is written.
std::string UnescapePointerToken(std::string_view token);

}  // namespace quillmar::jsonschema
