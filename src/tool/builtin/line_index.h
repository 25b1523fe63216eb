// Line starts remembered for large files the read tool has paged through,
// so that a page deep in a file starts reading at a nearby line start
// instead of counting every line from the file's beginning. A model pages
// through a large file one call after another; without this, a whole pass
// would cost a read of the file per page.
//
// An entry belongs to one version of one file: the device, inode, size and
// change times must match, else it is dropped. Callers still check that the
// byte before a mark is a line feed before trusting it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "tool/builtin/line_page.h"

namespace quillmar::tool::builtin {

// Which version of which file an entry describes.
struct FileStamp {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  int64_t CtimeNs = 0;
  int64_t DataStart = 0;  // where the lines begin (after a byte-order mark)

  static FileStamp Of(const struct stat& st, int64_t data_start);
  bool operator==(const FileStamp&) const = default;
};

class LineIndexCache {
 public:
  // Bytes of text between two remembered line starts.
  static constexpr size_t kStride = size_t{256} * 1024;
  // Line starts remembered per file at most (a 16 GiB file at kStride).
  static constexpr size_t kMaxMarks = 65536;

  explicit LineIndexCache(size_t max_files = 32) : max_files_(max_files) {}

  // The remembered line start with the most lines before it that is not
  // after the start of line lines+1; the text's start when none is known.
  LineMark Nearest(const FileStamp& stamp, int64_t lines);
  // Remembers line starts seen while scanning that version of the file,
  // up to kMaxMarks.
  void Record(const FileStamp& stamp, const std::vector<LineMark>& marks);
  // Forgets the file (a mark turned out wrong).
  void Forget(const FileStamp& stamp);

  // The cache the read tool shares across calls and sessions.
  static LineIndexCache& Shared();

 private:
  struct Entry {
    FileStamp Stamp;
    std::map<int64_t, int64_t> Starts;  // lines before -> byte position
  };

  std::list<Entry>::iterator FindLocked(const FileStamp& stamp);

  const size_t max_files_;
  std::mutex mutex_;          // guards entries_
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace quillmar::tool::builtin
