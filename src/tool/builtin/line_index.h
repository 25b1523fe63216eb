// Line starts remembered for large files the read tool has paged through,
// so that a page deep in a file starts reading at a nearby line start
// instead of counting every line from the file's beginning. A model pages
// through a large file one call after another; without this, a whole pass
// would cost a read of the file per page.
//
// An entry belongs to one version of one file: the device, inode, size and
// change times must match, else it is dropped. The file is plain text
// (UTF-8, with or without a byte-order mark, or bytes of no known encoding,
// which are read as they are), its positions those of the bytes; or UTF-16,
// its positions those of the raw bytes, each mark just after a line-feed
// code unit, where decoding can start afresh. A remembered file needs no
// second look at its encoding. Callers still check that the line feed
// before a mark is there before trusting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "tool/builtin/line_page.h"
#include "workspace/file_stamp.h"

namespace quillmar::tool::builtin {

using workspace::FileStamp;

// How a remembered file's bytes become text.
enum class TextForm : std::uint8_t { kPlain, kUtf16Le, kUtf16Be };

class LineIndexCache {
 public:
  // Bytes of text between two remembered line starts.
  static constexpr size_t kStride = size_t{256} * 1024;
  // Line starts remembered per file at most (a 16 GiB file at kStride).
  static constexpr size_t kMaxMarks = 65536;

  explicit LineIndexCache(size_t max_files = 32) : max_files_(max_files) {}

  // Where a page of a remembered file begins reading.
  struct PageStart {
    int64_t DataStart = 0;  // where the file's lines begin (after a mark)
    LineMark Start;         // the nearest remembered line start
    TextForm Form = TextForm::kPlain;
  };

  // For a remembered file: the remembered line start with the most lines
  // before it that is not after the start of line lines+1 (the text's start
  // when none is). Nothing for a file that is not remembered.
  std::optional<PageStart> Nearest(const FileStamp& stamp, int64_t lines);
  // Remembers that version of a file of the given form whose lines begin at
  // data_start, and the line starts seen while scanning it, up to
  // kMaxMarks.
  void Record(const FileStamp& stamp, int64_t data_start, const std::vector<LineMark>& marks,
              TextForm form = TextForm::kPlain);
  // Forgets the file (a mark turned out wrong).
  void Forget(const FileStamp& stamp);

  // The cache the read tool shares across calls and sessions.
  static LineIndexCache& Shared();

 private:
  struct Entry {
    FileStamp Stamp;
    int64_t DataStart = 0;
    TextForm Form = TextForm::kPlain;
    std::map<int64_t, int64_t> Starts;  // lines before -> byte position
  };

  std::list<Entry>::iterator FindLocked(const FileStamp& stamp) REQUIRES(mutex_);

  const size_t max_files_;
  base::Mutex mutex_;                            // guards entries_
  std::list<Entry> entries_ GUARDED_BY(mutex_);  // most recently used first
};

}  // namespace quillmar::tool::builtin
