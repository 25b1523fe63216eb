// The encodings a text file can be in. The numbers are stored in checkpoint
// records and never change.
#pragma once

#include <string_view>

namespace quillmar::fileutil::encoding {

enum Kind : int {
  KindUTF8 = 0,        // UTF-8 without a mark
  KindUTF8BOM = 1,     // EF BB BF, then UTF-8
  KindUTF16LEBOM = 2,  // FF FE, then UTF-16 little-endian
  KindUTF16BEBOM = 3,  // FE FF, then UTF-16 big-endian
  KindGB18030 = 4,     // the Chinese national code page
  KindUnknown = 5,     // none of these; kept as raw bytes
  KindUTF16LE = 6,     // UTF-16 little-endian without a mark
  KindUTF16BE = 7,     // UTF-16 big-endian without a mark
};

// A short lower-case name for messages ("utf-16le-bom"); numbers outside the
// table are named as UTF-8, which is how they behave.
std::string_view KindName(Kind kind);

}  // namespace quillmar::fileutil::encoding
