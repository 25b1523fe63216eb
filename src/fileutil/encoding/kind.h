// The encodings a text file can be in. The numbers are stored in checkpoint
// records and never change.
#pragma once

#include <string_view>

namespace quillmar::fileutil::encoding {

enum Kind : int {
  kKindUtf8 = 0,        // UTF-8 without a mark
  kKindUtf8Bom = 1,     // EF BB BF, then UTF-8
  kKindUtf16LeBom = 2,  // FF FE, then UTF-16 little-endian
  kKindUtf16BeBom = 3,  // FE FF, then UTF-16 big-endian
  kKindGb18030 = 4,     // the Chinese national code page
  kKindUnknown = 5,     // none of these; kept as raw bytes
  kKindUtf16Le = 6,     // UTF-16 little-endian without a mark
  kKindUtf16Be = 7,     // UTF-16 big-endian without a mark
};

// A short lower-case name for messages ("utf-16le-bom"); numbers outside the
// table are named as UTF-8, which is how they behave.
std::string_view KindName(Kind kind);

}  // namespace quillmar::fileutil::encoding
