#include "fileutil/encoding/detect.h"

#include "base/utf8.h"
#include "fileutil/encoding/gb18030.h"

namespace quillmar::fileutil::encoding {

std::optional<Kind> DetectUtf16NoBom(std::string_view data) {
  if (data.size() < 16) return std::nullopt;
  size_t pairs = data.size() / 2;
  size_t even_zeros = 0;
  size_t odd_zeros = 0;
  for (size_t i = 0; i < pairs * 2; i += 2) {
    if (data[i] == '\0') ++even_zeros;
    if (data[i + 1] == '\0') ++odd_zeros;
  }
  // Text mostly below U+0100 has its zero bytes in the high half of each
  // unit: odd offsets in little-endian order, even ones in big-endian.
  if (odd_zeros * 10 >= pairs * 3 && pairs >= even_zeros * 20) return kKindUtf16Le;
  if (even_zeros * 10 >= pairs * 3 && pairs >= odd_zeros * 20) return kKindUtf16Be;
  return std::nullopt;
}

Kind Detect(std::string_view data) {
  if (data.size() > 2 && data.starts_with("\xEF\xBB\xBF")) return kKindUtf8Bom;
  if (data.size() > 1 && data.starts_with("\xFF\xFE")) return kKindUtf16LeBom;
  if (data.size() > 1 && data.starts_with("\xFE\xFF")) return kKindUtf16BeBom;
  if (auto utf16 = DetectUtf16NoBom(data)) return *utf16;
  if (base::IsValidUtf8(data)) return kKindUtf8;
  // Only data that GB18030 decodes without a single invalid or truncated
  // sequence is GB18030. Anything else stays raw bytes (KindUnknown), which
  // Decode and Encode pass through unchanged, so a read-edit-write cycle
  // cannot turn it into replacement characters.
  if (detail::DecodeGb18030Strict(data)) return kKindGb18030;
  return kKindUnknown;
}

}  // namespace quillmar::fileutil::encoding
