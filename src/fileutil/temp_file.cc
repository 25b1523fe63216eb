#include "fileutil/temp_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/unique_fd.h"

namespace quillmar::fileutil::detail {

namespace {

using base::Error;
using base::Fail;
using base::OsErrorFrom;
using base::Result;

constexpr std::string_view kTempSuffix = ".tmp";
// Attempts at drawing a free name before giving up (each collision is a
// 1 in 2^64 event unless something else squats on our names).
constexpr int kNameAttempts = 10000;

uint64_t RandomNumber() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
  thread_local std::mt19937_64 fallback{std::random_device{}()};
  return fallback();
}

std::string TempNameIn(const std::string& dir, std::string_view prefix) {
  std::string name = fmt::format("{}{}{}", prefix, RandomNumber(), kTempSuffix);
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

// Unnamed files are named through /proc/self/fd (linkat with AT_EMPTY_PATH
// needs a capability we do not have); without /proc we write named files.
bool ProcFdAvailable() {
  static const bool kAvailable = ::access("/proc/self/fd", X_OK) == 0;
  return kAvailable;
}

// An open-file-description write lock on the whole file. Held for the life
// of the descriptor, dropped by the kernel when the process dies.
bool LockWhole(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Opens a new unnamed file in dir, or an exclusively created named one when
// the file system has no unnamed files. The descriptor carries the lock
// before the file has any name.
Result<TempFile> CreateTemp(FileOps& ops, const std::string& dir, std::string_view prefix) {
  if (ProcFdAvailable()) {
    int fd = ops.Open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      base::UniqueFd owned(fd);
      if (LockWhole(fd)) return TempFile(ops, std::move(owned), "");
      // Without the lock a sweeper could mistake the file for debris once
      // it is named; write a named file instead (locked just after creation).
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return Fail(OsErrorFrom("open", dir));
    }
  }
  for (int attempt = 0;; ++attempt) {
    std::string name = TempNameIn(dir, prefix);
    int fd = ops.Open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      base::UniqueFd owned(fd);
      LockWhole(fd);
      return TempFile(ops, std::move(owned), std::move(name));
    }
    if (errno != EEXIST || attempt + 1 >= kNameAttempts) return Fail(OsErrorFrom("open", name));
  }
}

}  // namespace

std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  return path.substr(0, end);
}

bool IsTempName(std::string_view name) {
  if (name.size() <= kAtomicTempPrefix.size() + kTempSuffix.size()) return false;
  if (!name.starts_with(kAtomicTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  std::string_view digits = name.substr(
      kAtomicTempPrefix.size(), name.size() - kAtomicTempPrefix.size() - kTempSuffix.size());
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<void> TempFile::Name(const std::string& dir, std::string_view prefix) {
  if (!path_.empty()) return {};
  for (int attempt = 0;; ++attempt) {
    std::string name = TempNameIn(dir, prefix);
    if (ops_->LinkOpenFile(fd_.Get(), name) == 0) {
      path_ = std::move(name);
      return {};
    }
    if (errno != EEXIST || attempt + 1 >= kNameAttempts) return Fail(OsErrorFrom("link", name));
  }
}

Result<void> TempFile::LinkTo(const std::string& target) const {
  int result = path_.empty() ? ops_->LinkOpenFile(fd_.Get(), target) : ops_->Link(path_, target);
  if (result != 0) {
    return Fail(OsErrorFrom("link", path_.empty() ? target : path_ + " " + target));
  }
  return {};
}

Result<void> TempFile::Close() {
  if (!fd_.Valid()) return {};
  const int fd = fd_.Release();
  if (ops_->Close(fd) != 0) return Fail(OsErrorFrom("close", path_));
  return {};
}

void TempFile::RemoveName() {
  if (path_.empty()) return;
  (void)ops_->Unlink(path_);  // best effort: a name left behind is swept as stale
  path_.clear();
}

Result<TempFile> WriteAtomicTemp(FileOps& ops, const std::string& path, std::string_view data,
                                 uint32_t perm, TempOptions options) {
  std::string dir = DirOf(path);
  mode_t dir_mode = (perm & 0077) != 0 ? 0755 : 0700;
  if (auto made = MkdirAll(ops, dir, dir_mode, options.DurableDirs); !made) {
    return Fail(base::Wrapf(made.error(), "create dir for {}", path));
  }

  auto created = CreateTemp(ops, dir, options.Prefix);
  if (!created) return Fail(base::Wrapf(created.error(), "create tmp for {}", path));
  TempFile temp = std::move(*created);
  // Any failure from here on removes the name (if any); the descriptor
  // closes with the TempFile, exactly once.
  auto fail = [&](const Error& cause, std::string_view step) -> Result<TempFile> {
    temp.RemoveName();
    return Fail(base::Wrapf(cause, "{} tmp for {}", step, path));
  };
  std::string shown = temp.Path().empty() ? dir : temp.Path();
  if (auto written = WriteFully(ops, temp.Fd(), data, shown); !written) {
    return fail(written.error(), "write");
  }
  if (ops.Fsync(temp.Fd()) != 0) return fail(OsErrorFrom("fsync", shown), "fsync");
  if (ops.Fchmod(temp.Fd(), static_cast<mode_t>(perm & 0777)) != 0) {
    return fail(OsErrorFrom("chmod", shown), "chmod");
  }
  // An unnamed file keeps its descriptor (and lock) until the caller links
  // it into place; a named one is closed here, its failure reported before
  // anything touches the target.
  if (options.Named) {
    if (auto given = temp.Name(dir, options.Prefix); !given) return fail(given.error(), "create");
    if (auto closed = temp.Close(); !closed) return fail(closed.error(), "close");
  }
  return temp;
}

}  // namespace quillmar::fileutil::detail
