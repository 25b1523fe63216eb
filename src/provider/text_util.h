// Small text helpers of the provider package: ASCII lower-casing and
// case-insensitive comparison for header names and marker searches.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace quillmar::provider {

using base::TrimSpace;

// Lower-cases ASCII letters only; other bytes are kept.
std::string AsciiLower(std::string_view text);
// Case-insensitive ASCII comparison.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace quillmar::provider
