// Text helpers the rest of the system formats and cleans its strings with.
// Time and duration texts live in time_format.h, UTF-8 decoding in utf8.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::base {

// A double-quoted string with escapes (the "%q" of message formats):
// \" and \\, \a \b \f \n \r \t \v, \xNN for other control characters, DEL
// and bytes that are not valid UTF-8, \uNNNN / \UNNNNNNNN for other
// non-printable characters; printable text, non-ASCII included, as is.
std::string Quote(std::string_view text);

// Printable: a letter, mark, number, punctuation or symbol, or the ASCII
// space. Other white space, controls, format characters, private-use and
// unassigned code points are not.
bool IsPrint(char32_t rune);

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(char32_t rune);

// text without leading and trailing Unicode white space; a view into text.
std::string_view TrimSpace(std::string_view text);

// The words of text split at runs of Unicode white space; views into text.
// Invalid UTF-8 bytes count as part of a word.
std::vector<std::string_view> Fields(std::string_view text);

// text with every occurrence of from replaced by to, matched left to right
// without overlap and never inside a replacement; text as it is when from
// is empty.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Lower-case by the simple Unicode case mapping; invalid UTF-8 bytes become
// U+FFFD. Never use it on a path that is then opened.
std::string ToLower(std::string_view text);

// ToLower(a) == ToLower(b); ascii.h has the ASCII-only comparison.
bool EqualFold(std::string_view a, std::string_view b);

// The shortest digits that read back as the same finite double, laid out in
// plain decimal ("100000000000000000000", "0.000001", "-0") or, with
// exponent_form, as d.ddde±XX with at least two exponent digits ("1e+21",
// "1.5e-07").
std::string FormatShortestFloat(double value, bool exponent_form);

// A float in its default text form: shortest round-trip digits, exponent form when
// the decimal exponent is below -4 or at least 6 ("1e+06", "1.5e-05"),
// "NaN", "+Inf", "-Inf".
std::string FormatFloat(double value);

}  // namespace quillmar::base
