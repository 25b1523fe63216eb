// Shortening user-visible text without splitting a user-perceived character:
// an accented letter written as several code points, a flag or a family
// emoji stays whole. Characters here are extended grapheme clusters
// (Unicode text segmentation); lengths in bytes are UTF-8 lengths. An
// invalid UTF-8 byte counts as a character of its own.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::textutil {

// The longest prefix of whole characters within budget bytes. The first
// character is always included, even when it alone is longer; a budget of 0
// or less gives "".
std::string FitGraphemeBytes(std::string_view text, long budget);

// text with at most max characters (0 or less counts as 1), marker included:
// a longer text becomes its first (max - characters of marker) characters
// followed by marker, or its first character alone when nothing is left for
// it.
std::string ClipGraphemes(std::string_view text, long max, std::string_view marker);

// A text longer than max characters (negative counts as 0) becomes its first
// max characters followed by suffix, which does not count against max.
std::string TruncateGraphemes(std::string_view text, long max, std::string_view suffix);

// The number of characters of text.
long CountGraphemes(std::string_view text);

}  // namespace quillmar::textutil
