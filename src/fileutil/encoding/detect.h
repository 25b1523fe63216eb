// Deciding which encoding a byte string is in.
#pragma once

#include <optional>
#include <string_view>

#include "fileutil/encoding/kind.h"

namespace quillmar::fileutil::encoding {

// The first test that holds decides: a UTF-8 mark (more than two bytes), a
// UTF-16 mark (FF FE before FE FF), UTF-16 without a mark by its zero bytes,
// valid UTF-8 (the empty string included), valid GB18030; else KindUnknown.
Kind Detect(std::string_view data);

// UTF-16 without a mark, told by where the zero bytes fall: at least 16
// bytes, zeros in at least 30 % of the pairs on one side (odd offsets for
// little-endian) and in at most one pair in 20 on the other.
std::optional<Kind> DetectUtf16NoBom(std::string_view data);

}  // namespace quillmar::fileutil::encoding
