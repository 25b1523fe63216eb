// Turning text files of any supported encoding into UTF-8 and back, so that
// an edit never changes a file's encoding.
//
// Decode and Encode never fail: what cannot be converted becomes U+FFFD or
// stays as it was. A read-edit-write cycle of a file must use DecodeExact
// and EncodeExact instead, which refuse (ErrLossy) wherever the bytes written
// back would differ from the bytes read: unpaired UTF-16 surrogates, a UTF-16
// file of odd length, GB18030 sequences that have no exact way back, bytes
// valid in no supported encoding (KindUnknown).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "fileutil/encoding/kind.h"

namespace quillmar::fileutil::encoding {

// "text cannot be converted without loss"; match with base::Is.
extern const base::Error kErrLossy;

// The UTF-8 text of data in the given encoding (its mark removed). Unpaired
// surrogates and invalid GB18030 sequences become U+FFFD; KindUnknown data
// comes back unchanged (and so may not be UTF-8).
std::string Decode(std::string_view data, Kind kind);

// Detect, then decode. Data valid in no supported encoding is read as
// GB18030 with U+FFFD for what is invalid, so the result is always UTF-8:
// fit for reading and showing, never for writing back.
std::string DecodeToUtf8(std::string_view data);

// The whole file as UTF-8 (DecodeToUTF8), or the read error.
[[nodiscard]] base::Result<std::string> ReadFileUtf8(const std::string& path);

// The bytes of text in the given encoding, with its mark. Invalid UTF-8
// becomes U+FFFD in UTF-16; text that GB18030 cannot express is returned as
// its UTF-8 bytes; KindUnknown text is returned unchanged.
std::string Encode(std::string_view text, Kind kind);

// Decode, but only when Encode of the result gives back exactly data and the
// result is UTF-8; else ErrLossy naming the encoding and the first byte that
// would change.
[[nodiscard]] base::Result<std::string> DecodeExact(std::string_view data, Kind kind);

// Encode, but ErrLossy when text is not valid UTF-8 or holds a character the
// encoding cannot express. KindUnknown text is returned unchanged.
[[nodiscard]] base::Result<std::string> EncodeExact(std::string_view text, Kind kind);

}  // namespace quillmar::fileutil::encoding
