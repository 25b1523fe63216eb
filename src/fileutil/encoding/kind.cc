#include "fileutil/encoding/kind.h"

namespace quillmar::fileutil::encoding {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case kKindUtf8Bom:
      return "utf-8-bom";
    case kKindUtf16LeBom:
      return "utf-16le-bom";
    case kKindUtf16BeBom:
      return "utf-16be-bom";
    case kKindGb18030:
      return "gb18030";
    case kKindUnknown:
      return "unknown";
    case kKindUtf16Le:
      return "utf-16le";
    case kKindUtf16Be:
      return "utf-16be";
    case kKindUtf8:
    default:
      return "utf-8";
  }
}

}  // namespace quillmar::fileutil::encoding
