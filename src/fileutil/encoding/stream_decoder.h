// Piece-by-piece decoding of large files into UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fileutil/encoding/kind.h"

namespace quillmar::fileutil::encoding {

class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // The UTF-8 text of the next piece. A sequence cut at the end of a piece
  // is held back for the next one; `last` marks the final piece, after which
  // an incomplete sequence becomes U+FFFD.
  [[nodiscard]] virtual base::Result<std::string> Transform(std::string_view piece, bool last) = 0;
};

// KindUTF16LEBOM and KindUTF16BEBOM: UTF-16 that must start with a mark,
// which sets the byte order (a stream without one fails). KindUTF16LE and
// KindUTF16BE: that byte order, a mark read as an ordinary character.
// KindGB18030: GB18030. Unpaired surrogates and invalid sequences become
// U+FFFD. Other kinds: nullptr; the caller reads the bytes as they are and
// removes a UTF-8 mark itself.
std::unique_ptr<StreamDecoder> Decoder(Kind kind);

}  // namespace quillmar::fileutil::encoding
