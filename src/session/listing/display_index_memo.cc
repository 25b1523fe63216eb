#include "session/listing/display_index_memo.h"

#include <sys/stat.h>

#include <utility>

namespace quillmar::session::listing {

std::optional<DisplayIndexMemo::FileStamp> DisplayIndexMemo::Stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  constexpr int64_t kNanos = 1'000'000'000;
  return FileStamp{
      .Device = static_cast<uint64_t>(info.st_dev),
      .Inode = static_cast<uint64_t>(info.st_ino),
      .Size = static_cast<int64_t>(info.st_size),
      .ModifiedNanos = static_cast<int64_t>(info.st_mtim.tv_sec) * kNanos + info.st_mtim.tv_nsec,
      .ChangedNanos = static_cast<int64_t>(info.st_ctim.tv_sec) * kNanos + info.st_ctim.tv_nsec,
  };
}

base::Result<SessionDisplayIndex> DisplayIndexMemo::Read(const std::string& index_path) {
  const std::optional<FileStamp> before = Stamp(index_path);
  if (kept_ && before && kept_->Path == index_path && kept_->Stamp == *before) {
    return kept_->Index;
  }
  kept_.reset();
  base::Result<SessionDisplayIndex> index = LoadSessionDisplayIndex(index_path);
  if (!index) return index;
  // A file replaced or rewritten while it was read is not kept: what was
  // read may be neither version.
  if (const std::optional<FileStamp> after = Stamp(index_path); before && after == before) {
    kept_ = Kept{.Path = index_path, .Stamp = *before, .Index = *index};
  }
  return index;
}

}  // namespace quillmar::session::listing
