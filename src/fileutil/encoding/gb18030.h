// Internal: GB18030 through the C library's iconv.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fileutil/encoding/stream_decoder.h"

namespace quillmar::fileutil::encoding::detail {

// The UTF-8 text, or nullopt at the first invalid or truncated sequence.
std::optional<std::string> DecodeGb18030Strict(std::string_view data);

// Every invalid byte, and a truncated sequence at the end, becomes U+FFFD.
std::string DecodeGb18030Lenient(std::string_view data);

// The GB18030 bytes, or nullopt when text is not valid UTF-8 or holds a
// character without a GB18030 form.
std::optional<std::string> EncodeGb18030(std::string_view text);

std::unique_ptr<StreamDecoder> NewGb18030Decoder();

}  // namespace quillmar::fileutil::encoding::detail
