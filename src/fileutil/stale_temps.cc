#include "fileutil/stale_temps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "base/unique_fd.h"
#include "fileutil/temp_file.h"

namespace quillmar::fileutil {

namespace {

// A live writer holds a lock on its temporary file from before the file has
// a name until after it is renamed; the kernel drops the lock when the
// writer dies. So an unlocked temporary name is debris.
bool HeldByLiveWriter(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: keep it
  return probe.l_type != F_UNLCK;
}

base::WallTime ModifiedAt(const struct stat& st) {
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool SweepOne(int dir_fd, const char* name, base::WallTime now) {
  base::UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return false;
  struct stat opened;
  if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  if (now - ModifiedAt(opened) < kStaleTempAge) return false;
  if (HeldByLiveWriter(fd.Get())) return false;
  // Unlink only if the name still refers to the file that was probed.
  struct stat named;
  if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return false;
  return ::unlinkat(dir_fd, name, 0) == 0;
}

}  // namespace

size_t SweepStaleTemps(const std::string& dir, const base::Clock& clock) {
  return SweepStaleTempsNamed(dir, detail::IsTempName, clock);
}

size_t SweepStaleTempsNamed(const std::string& dir,
                            const std::function<bool(std::string_view name)>& is_temp,
                            const base::Clock& clock) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  const base::WallTime now = clock.Now();
  int dir_fd = ::dirfd(listing);
  size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temp(entry->d_name) && SweepOne(dir_fd, entry->d_name, now)) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace quillmar::fileutil
