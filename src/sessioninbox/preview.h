// One-line previews of prompt texts for the manifest and front ends.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::sessioninbox {

inline constexpr int kDefaultPreviewLimit = 120;

// text on one line, at most limit characters (120 when limit < 1): runs of
// spaces, tabs and line breaks become one space, invalid UTF-8 bytes are
// dropped, and "…" marks a cut inside a word.
std::string PreviewText(std::string_view text, int limit);

}  // namespace quillmar::sessioninbox
