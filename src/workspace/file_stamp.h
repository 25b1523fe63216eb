// Which version of which file a read saw, taken from one stat of the open
// file: the read tool keys its remembered line starts by it, and an edit
// trusts bytes it read before while the file still shows the same stamp.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace quillmar::workspace {

struct FileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  uint32_t Mode = 0;  // permission bits, with set-id and sticky

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp&) const = default;
};

}  // namespace quillmar::workspace
