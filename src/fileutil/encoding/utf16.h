// Internal: UTF-16 in both byte orders, by hand.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fileutil/encoding/stream_decoder.h"

namespace quillmar::fileutil::encoding::detail {

enum class ByteOrder { kLittle, kBig };

// Whole-buffer decoding: a final odd byte is dropped, a high surrogate
// directly followed by a low one forms one character, every other surrogate
// becomes U+FFFD.
std::string DecodeUtf16(std::string_view data, ByteOrder order);

// Invalid UTF-8 in text counts as U+FFFD; with_mark writes FF FE or FE FF first.
std::string EncodeUtf16(std::string_view text, ByteOrder order, bool with_mark);

// Streaming: expect_mark requires FF FE or FE FF first and takes the byte
// order from it; otherwise order holds and a mark is an ordinary character.
std::unique_ptr<StreamDecoder> NewUtf16Decoder(ByteOrder order, bool expect_mark);

}  // namespace quillmar::fileutil::encoding::detail
