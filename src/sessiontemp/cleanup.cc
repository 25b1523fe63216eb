// Removal of session temporary directories and the start-up clean-up of
// those left by crashed or ended processes. Nothing here follows a symbolic
// link: entries are opened relative to their parent with O_NOFOLLOW.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/crypto.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "sessiontemp/manager.h"

namespace quillmar::sessiontemp::detail {
namespace {

using base::Fail;
using base::Result;

constexpr auto kStaleAge = std::chrono::hours(24);

// A listing of the directory open at dir_fd through a duplicate descriptor
// that the listing owns; null (errno set) when either step fails.
DIR* OpenListing(int dir_fd) {
  base::UniqueFd copy(::dup(dir_fd));
  if (!copy.Valid()) return nullptr;
  DIR* listing = ::fdopendir(copy.Get());
  if (listing != nullptr) copy.Release();
  return listing;
}

// Removes name inside parent: a directory with everything in it, anything
// else (a symbolic link included) by itself.
Result<void> RemoveTreeAt(int parent, const std::string& name) {
  base::UniqueFd dir(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) {
    if (errno == ENOENT) return {};
    if (errno != ENOTDIR && errno != ELOOP) return Fail(base::OsErrorFrom("open", name));
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      return Fail(base::OsErrorFrom("unlink", name));
    }
    return {};
  }
  // A command may have taken its own permissions away; the tree is ours.
  ::fchmod(dir.Get(), 0700);
  DIR* listing = OpenListing(dir.Get());
  if (listing == nullptr) return Fail(base::OsErrorFrom("list", name));
  std::vector<std::string> entries;
  while (dirent* entry = ::readdir(listing)) {
    std::string child = entry->d_name;
    if (child != "." && child != "..") entries.push_back(std::move(child));
  }
  ::closedir(listing);
  for (const std::string& child : entries) {
    if (Result<void> removed = RemoveTreeAt(dir.Get(), child); !removed) {
      return Fail(base::Wrap(removed.error(), name));
    }
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return Fail(base::OsErrorFrom("remove", name));
  }
  return {};
}

std::string ResolvedOr(const std::string& path) {
  Result<std::string> resolved = base::ResolveExistingPrefix(path);
  return resolved ? *resolved : path;
}

}  // namespace

std::string SystemTempDir() {
  const char* dir = ::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

Result<std::string> DefaultMkDir(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return Fail(base::OsErrorFrom("mkdir", root, ec.value()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t number = 0;
    base::RandomFill(&number, sizeof(number));
    std::string dir = base::JoinPath({root, std::string(kDirPrefix) + std::to_string(number % 10'000'000'000ull)});
    // mkdir fails on an existing name, so a directory planted by someone
    // else under a guessed name is never taken over.
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return Fail(base::OsErrorFrom("mkdir", dir));
  }
  return base::Failf("mkdir {}: no free name", root);
}

Result<void> SafeRemoveDir(const std::string& path_in, const std::string& root_in) {
  const std::string path = base::CleanPath(path_in);
  const std::string root = ResolvedOr(base::CleanPath(root_in));
  const std::string name = base::BaseName(path);
  if (!name.starts_with(kDirPrefix)) {
    return base::Failf("refusing to remove non-session-temp path {}", base::Quote(path));
  }
  const std::string parent = base::DirName(path);
  if (parent != root && ResolvedOr(parent) != root) {
    return base::Failf("refusing to remove path outside temp root: {}", base::Quote(path));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(base::OsErrorFrom("lstat", path));
  }
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(base::OsErrorFrom("remove", path));
    }
    return {};
  }
  if (!S_ISDIR(st.st_mode)) {
    return base::Failf("refusing to remove non-directory {}", base::Quote(path));
  }
  base::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd.Valid()) return Fail(base::OsErrorFrom("open", parent));
  return RemoveTreeAt(parent_fd.Get(), name);
}

std::string CanonicalTempRoot(const std::string& path) {
  Result<std::string> abs = base::AbsPath(path);
  if (!abs) return base::CleanPath(path);
  return base::CleanPath(ResolvedOr(*abs));
}

void CleanupStale(const std::string& root, const base::Clock& clock) {
  base::UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = root_fd.Valid() ? OpenListing(root_fd.Get()) : nullptr;
  if (listing == nullptr) {
    base::LogWarn("sessiontemp: list temp root for stale cleanup",
                  {{"root", root}, base::ErrAttr(base::OsErrorFrom("open", root))});
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (name.starts_with(kDirPrefix)) names.push_back(std::move(name));
  }
  ::closedir(listing);

  const auto cutoff = clock.Now() - kStaleAge;
  for (const std::string& name : names) {
    const std::string path = base::JoinPath({root, name});
    struct stat st {};
    if (::fstatat(root_fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // In a shared temporary directory only our own entries are ours to judge.
    if (st.st_uid != ::geteuid()) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (modified >= cutoff) continue;
    if (S_ISLNK(st.st_mode)) {
      if (::unlinkat(root_fd.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        base::LogWarn("sessiontemp: remove stale symlink",
                      {{"path", path}, base::ErrAttr(base::OsErrorFrom("remove", path))});
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    base::UniqueFd dir(
        ::openat(root_fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) continue;
    // A live owner holds the lock; a crashed one's lock died with it.
    Result<std::unique_ptr<OwnerLock>> lock = TryOwnerLock(dir.Get());
    if (!lock) continue;
    lock->reset();
    if (Result<void> removed = SafeRemoveDir(path, root); !removed) {
      base::LogWarn("sessiontemp: remove stale dir", {{"path", path}, base::ErrAttr(removed.error())});
    }
  }
}

void CleanupStaleOnce(const std::string& root, const base::Clock& clock) {
  if (root.empty()) return;
  static base::Mutex* mutex = new base::Mutex();  // guards cleaned
  static auto* cleaned = new std::set<std::string>();
  {
    base::MutexLock lock(*mutex);
    if (!cleaned->insert(CanonicalTempRoot(root)).second) return;
  }
  CleanupStale(root, clock);
}

}  // namespace quillmar::sessiontemp::detail
