#include "sessioninbox/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace quillmar::sessioninbox {

namespace {

base::Error Exceeds(std::int64_t limit) { return base::Errorf("file exceeds {} bytes", limit); }

}  // namespace

base::Result<void> ValidatePrivateDir(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::Fail(base::OsErrorFrom("lstat", dir));
  if (!S_ISDIR(st.st_mode)) return base::Failf("refusing non-directory or symlink");
  return {};
}

base::Result<void> EnsurePrivateDir(fileutil::FileOps& ops, const std::string& dir) {
  if (base::Result<void> made = fileutil::MkdirAll(ops, dir, 0700, /*durable=*/true); !made) {
    return made;
  }
  return ValidatePrivateDir(dir);
}

base::Result<std::string> ReadRegularFile(const std::string& path, std::int64_t limit) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) return base::Fail(base::OsErrorFrom("lstat", path));
  if (!S_ISREG(before.st_mode)) return base::Failf("refusing non-regular file");
  if (limit > 0 && limit < before.st_size) return base::Fail(Exceeds(limit));
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ELOOP) return base::Failf("file changed while opening");
    return base::Fail(base::OsErrorFrom("open", path));
  }
  struct stat opened {};
  if (::fstat(fd.Get(), &opened) != 0) return base::Fail(base::OsErrorFrom("fstat", path));
  if (!S_ISREG(opened.st_mode) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino) {
    return base::Failf("file changed while opening");
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::OsErrorFrom("read", path));
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (limit > 0 && static_cast<std::int64_t>(data.size()) > limit) {
      return base::Fail(Exceeds(limit));
    }
  }
  return data;
}

}  // namespace quillmar::sessioninbox
