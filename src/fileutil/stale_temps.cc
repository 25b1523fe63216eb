// Clean-up of temporary files left by writers that died (a crash, SIGKILL)
// between naming their temporary file and renaming it over the target.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_set>

#include "fileutil/temp_file.h"
#include "fileutil/unique_fd.h"

namespace quillmar::fileutil::detail {

namespace {

// Bounds the memory of swept folders; when full it starts over, which only
// costs another listing per folder.
constexpr size_t kMaxRememberedDirs = 4096;

struct SweptDirs {
  std::mutex mutex;  // guards dirs
  std::unordered_set<std::string> dirs;
};

bool FirstVisit(const std::string& dir) {
  // Built on first use: writes may happen during static initialisation.
  static SweptDirs swept;
  std::lock_guard lock(swept.mutex);
  if (swept.dirs.size() >= kMaxRememberedDirs) swept.dirs.clear();
  return swept.dirs.insert(dir).second;
}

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

void SweepOne(int dir_fd, const char* name) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return;
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (HeldByLiveWriter(fd.get())) return;
  // Unlink only if the name still refers to the file that was probed.
  struct stat named;
  if (::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) return;
  ::unlinkat(dir_fd, name, 0);
}

}  // namespace

void SweepStaleTemps(const std::string& dir) {
  if (!FirstVisit(dir)) return;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  int dir_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (IsTempName(entry->d_name)) SweepOne(dir_fd, entry->d_name);
  }
  ::closedir(listing);
}

}  // namespace quillmar::fileutil::detail
