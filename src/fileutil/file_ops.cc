#include "fileutil/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/path.h"
#include "base/unique_fd.h"

namespace quillmar::fileutil {

namespace {

class RealFileOps final : public FileOps {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return ::open(path.c_str(), flags, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override { return ::write(fd, data, size); }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Fdatasync(int fd) override { return ::fdatasync(fd); }
  int Ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int Fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
  int Link(const std::string& from, const std::string& to) override {
    return ::link(from.c_str(), to.c_str());
  }
  // linkat with AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link of
  // the descriptor does not.
  int LinkOpenFile(int fd, const std::string& to) override {
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
  }
  int Unlink(const std::string& path) override { return ::unlink(path.c_str()); }
  int Mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
  int Rmdir(const std::string& path) override { return ::rmdir(path.c_str()); }
  int Close(int fd) override { return ::close(fd); }
};

RealFileOps real_ops;
std::atomic<FileOps*> default_ops{&real_ops};

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FileOps& SystemFileOps() { return real_ops; }

FileOps& DefaultFileOps() { return *default_ops.load(std::memory_order_acquire); }

ScopedDefaultFileOps::ScopedDefaultFileOps(FileOps& ops)
    : previous_(default_ops.exchange(&ops, std::memory_order_acq_rel)) {}

ScopedDefaultFileOps::~ScopedDefaultFileOps() {
  default_ops.store(previous_, std::memory_order_release);
}

base::Result<void> WriteFully(FileOps& ops, int fd, std::string_view data,
                              const std::string& name) {
  while (!data.empty()) {
    const ssize_t n = ops.Write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::OsErrorFrom("write", name));
    }
    if (n == 0) return base::Fail(base::OsErrorFrom("write", name, ENOSPC));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> SyncDir(FileOps& ops, const std::string& dir) {
  base::UniqueFd fd(ops.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", dir));
  if (ops.Fsync(fd.Get()) != 0) return base::Fail(base::OsErrorFrom("fsync", dir));
  return {};
}

base::Result<void> MkdirAll(FileOps& ops, const std::string& dir, mode_t mode, bool durable) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return base::Fail(base::OsErrorFrom("mkdir", dir, ENOTDIR));
    // Another process may have made the folder a moment ago and not flushed
    // its entry yet: what the caller puts into it would be lost with it.
    if (!durable) return {};
    const std::string parent = base::DirName(dir);
    if (parent == dir || parent == ".") return {};
    return SyncDir(ops, parent);
  }
  const std::string parent = base::DirName(dir);
  if (parent != dir && parent != ".") {
    if (auto made = MkdirAll(ops, parent, mode, durable); !made) return made;
  }
  if (ops.Mkdir(dir, mode) != 0) {
    const int code = errno;
    // Another writer may have created it meanwhile; it may not have made it
    // durable yet, so the flush below still applies.
    if (code != EEXIST || !IsDir(dir)) return base::Fail(base::OsErrorFrom("mkdir", dir, code));
  }
  if (durable) return SyncDir(ops, parent);
  return {};
}

}  // namespace quillmar::fileutil
