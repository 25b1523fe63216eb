#include "fileutil/encoding/stream_decoder.h"

#include "fileutil/encoding/gb18030.h"
#include "fileutil/encoding/utf16.h"

namespace quillmar::fileutil::encoding {

std::unique_ptr<StreamDecoder> Decoder(Kind kind) {
  using detail::ByteOrder;
  switch (kind) {
    case KindUTF16LEBOM:
    case KindUTF16BEBOM:
      return detail::NewUTF16Decoder(ByteOrder::Little, /*expect_mark=*/true);
    case KindUTF16LE:
      return detail::NewUTF16Decoder(ByteOrder::Little, /*expect_mark=*/false);
    case KindUTF16BE:
      return detail::NewUTF16Decoder(ByteOrder::Big, /*expect_mark=*/false);
    case KindGB18030:
      return detail::NewGB18030Decoder();
    default:
      return nullptr;
  }
}

}  // namespace quillmar::fileutil::encoding
