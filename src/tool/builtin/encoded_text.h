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
#include "tool/builtin/file_stamp.h"

namespace quillmar::tool::builtin {

struct EncodedText {
  std::string Text;  // UTF-8 (raw bytes for an undecodable file)
  fileutil::encoding::Kind Kind = fileutil::encoding::kKindUtf8;
  // Encoding Text again in Kind gives back exactly the bytes read. When
  // false, parts of the file were shown with replacement characters, and
  // writing it back would change them.
  bool Exact = true;
};

// The file's bytes, read through its real path without following a link
// that appears after the path was resolved. Anything but a regular file
// (a FIFO, a device, a folder) is refused with "not a regular file".
[[nodiscard]] base::Result<std::string> ReadRegularFile(std::string_view path);

// ReadRegularFile with the permission bits of the file read (taken from the
// same open file, so both describe one file).
struct FileBytes {
  std::string Data;
  uint32_t Mode = 0;
  // What the file's metadata said when it was opened, taken before the bytes
  // were read. It is kept only when it is settled: the file's last change
  // lies far enough before the moment it was opened that any later write,
  // rename over it or change of its permission bits must leave a stamp that
  // differs. An unchanged settled stamp therefore vouches for unchanged bytes
  // without reading them again.
  std::optional<FileStamp> Stamp;
};
[[nodiscard]] base::Result<FileBytes> ReadRegularFileBytes(std::string_view path);

// ReadRegularFileBytes, unless the file's stamp still equals stamp: then
// nothing, and the file is not read.
[[nodiscard]] base::Result<std::optional<FileBytes>> ReadRegularFileBytesIfChanged(
    std::string_view path, const FileStamp& stamp);

// The regular file at real_path (absolute, already resolved), opened without
// following any link: a link planted anywhere along the path since it was
// resolved and checked makes the read fail instead of leading elsewhere.
[[nodiscard]] base::Result<FileBytes> ReadResolvedFileBytes(std::string_view real_path);

// The regular file a handle names, read through the handle's folder.
[[nodiscard]] base::Result<FileBytes> ReadHandleBytes(const workspace::PathHandle& handle);
// ReadHandleBytes, unless the file's stamp still equals stamp.
[[nodiscard]] base::Result<std::optional<FileBytes>> ReadHandleBytesIfChanged(
    const workspace::PathHandle& handle, const FileStamp& stamp);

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
