#include "tool/builtin/line_index.h"

namespace quillmar::tool::builtin {

std::list<LineIndexCache::Entry>::iterator LineIndexCache::FindLocked(const FileStamp& stamp) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->Stamp.Device != stamp.Device || it->Stamp.Inode != stamp.Inode) continue;
    if (it->Stamp == stamp) {
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.begin();
    }
    entries_.erase(it);  // another version of the file: its marks are stale
    return entries_.end();
  }
  return entries_.end();
}

std::optional<LineIndexCache::PageStart> LineIndexCache::Nearest(const FileStamp& stamp,
                                                                 int64_t lines) {
  base::MutexLock lock(mutex_);
  auto it = FindLocked(stamp);
  if (it == entries_.end()) return std::nullopt;
  PageStart out{it->DataStart, LineMark{0, it->DataStart}, it->Form};
  auto after = it->Starts.upper_bound(lines);
  if (after != it->Starts.begin()) {
    --after;
    out.Start = LineMark{after->first, after->second};
  }
  return out;
}

void LineIndexCache::Record(const FileStamp& stamp, int64_t data_start,
                            const std::vector<LineMark>& marks, TextForm form) {
  if (marks.empty()) return;
  base::MutexLock lock(mutex_);
  auto it = FindLocked(stamp);
  if (it != entries_.end() && (it->Form != form || it->DataStart != data_start)) {
    entries_.erase(it);  // read otherwise now: the old marks mean other bytes
    it = entries_.end();
  }
  if (it == entries_.end()) {
    entries_.push_front(Entry{stamp, data_start, form, {}});
    it = entries_.begin();
    while (entries_.size() > max_files_) entries_.pop_back();
  }
  for (const auto& mark : marks) {
    if (it->Starts.size() >= kMaxMarks) break;
    it->Starts.emplace(mark.Lines, mark.Pos);
  }
}

void LineIndexCache::Forget(const FileStamp& stamp) {
  base::MutexLock lock(mutex_);
  auto it = FindLocked(stamp);
  if (it != entries_.end()) entries_.erase(it);
}

LineIndexCache& LineIndexCache::Shared() {
  static LineIndexCache* cache = new LineIndexCache();  // lives for the whole program
  return *cache;
}

}  // namespace quillmar::tool::builtin
