// Reading a whole text file as UTF-8 while remembering its encoding, and
// writing text back in that same encoding, so that an edit never changes a
// file's byte-order mark, UTF-16 or GB18030 form. Reading never waits on a
// FIFO or device, and writing refuses rather than alter bytes the edit did
// not touch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fileutil/encoding/kind.h"
#include "tool/builtin/confine.h"
#include "workspace/regular_file.h"

namespace quillmar::tool::builtin {

struct EncodedText {
  std::string Text;  // UTF-8 (raw bytes for an undecodable file)
  fileutil::encoding::Kind Kind = fileutil::encoding::kKindUtf8;
  // Encoding Text again in Kind gives back exactly the bytes read. When
  // false, parts of the file were shown with replacement characters, and
  // writing it back would change them.
  bool Exact = true;
};

// Reading a regular file (workspace/regular_file.h).
using workspace::FileBytes;
using workspace::FileStamp;
using workspace::ReadHandleBytes;
using workspace::ReadHandleBytesIfChanged;
using workspace::ReadRegularFile;
using workspace::ReadRegularFileBytes;
using workspace::ReadRegularFileBytesIfChanged;
using workspace::ReadResolvedFileBytes;

// The encoding of data and its UTF-8 text.
EncodedText DecodeText(std::string data);

// ReadRegularFile, then the detected encoding and the UTF-8 text.
[[nodiscard]] base::Result<EncodedText> ReadFileEncoded(std::string_view path);

// The bytes that store text in kind. Fails instead of replacing characters
// that kind cannot hold (a GB18030 file never silently becomes UTF-8).
[[nodiscard]] base::Result<std::string> EncodeForWrite(std::string_view text,
                                                       fileutil::encoding::Kind kind);

// Replaces the file of a confined write target with text in kind,
// atomically; an existing file keeps its permission bits, a new one gets
// 0644.
[[nodiscard]] base::Result<void> WriteFileEncoded(const WriteTarget& target, std::string_view text,
                                                  fileutil::encoding::Kind kind);
// Replaces the target's file with bytes already encoded, through the
// target's handle when it has one.
[[nodiscard]] base::Result<void> WriteFileBytes(const WriteTarget& target, std::string_view bytes);

}  // namespace quillmar::tool::builtin
