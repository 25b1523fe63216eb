// Reading a whole regular file without following a link and without
// waiting on a FIFO or a device, by a real path already judged or through a
// path handle, with the stamp that tells a later reader whether the file
// changed since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "workspace/file_stamp.h"

namespace quillmar::workspace {

class PathHandle;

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
  // The open file's status, taken with the stamp (links and identity for
  // the readers' hard-link check).
  struct stat Status {};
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

}  // namespace quillmar::workspace
