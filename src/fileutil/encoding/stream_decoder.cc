#include "fileutil/encoding/stream_decoder.h"

#include "fileutil/encoding/gb18030.h"
#include "fileutil/encoding/utf16.h"

namespace quillmar::fileutil::encoding {

std::unique_ptr<StreamDecoder> Decoder(Kind kind) {
  using detail::ByteOrder;
  switch (kind) {
    case kKindUtf16LeBom:
    case kKindUtf16BeBom:
      return detail::NewUtf16Decoder(ByteOrder::kLittle, /*expect_mark=*/true);
    case kKindUtf16Le:
      return detail::NewUtf16Decoder(ByteOrder::kLittle, /*expect_mark=*/false);
    case kKindUtf16Be:
      return detail::NewUtf16Decoder(ByteOrder::kBig, /*expect_mark=*/false);
    case kKindGb18030:
      return detail::NewGb18030Decoder();
    default:
      return nullptr;
  }
}

}  // namespace quillmar::fileutil::encoding
