#include "fileutil/encoding/kind.h"

namespace quillmar::fileutil::encoding {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case KindUTF8BOM:
      return "utf-8-bom";
    case KindUTF16LEBOM:
      return "utf-16le-bom";
    case KindUTF16BEBOM:
      return "utf-16be-bom";
    case KindGB18030:
      return "gb18030";
    case KindUnknown:
      return "unknown";
    case KindUTF16LE:
      return "utf-16le";
    case KindUTF16BE:
      return "utf-16be";
    case KindUTF8:
    default:
      return "utf-8";
  }
}

}  // namespace quillmar::fileutil::encoding
