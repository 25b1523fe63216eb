// The display index a save read last, kept so that the steps of one save
// that each need it (the count the persist observer is told, the proof of
// the in-place checkpoint append, the extension after the save) read the
// file once. It is handed out again only while the file is still the one it
// was read from (same file, size and change times).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "session/listing/display_index.h"

namespace quillmar::session::listing {

class DisplayIndexMemo {
 public:
  // The index at index_path: the kept one when the file has not changed
  // since it was read, else read now (and kept when the file stood still
  // while it was read). Fails as LoadSessionDisplayIndex does.
  [[nodiscard]] base::Result<SessionDisplayIndex> Read(const std::string& index_path);
  // Drops the kept index (its file is about to change, or has).
  void Forget() { kept_.reset(); }

 private:
  struct FileStamp {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedNanos = 0;
    int64_t ChangedNanos = 0;

    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> Stamp(const std::string& path);

  struct Kept {
    std::string Path;
    FileStamp Stamp;
    SessionDisplayIndex Index;
  };
  std::optional<Kept> kept_;
};

}  // namespace quillmar::session::listing
