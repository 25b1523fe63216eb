#include "sessioninbox/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/read_file.h"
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
  base::Result<std::optional<std::string>> data =
      base::ReadAllAtMost(fd.Get(), path, limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX);
  if (!data) return base::Fail(data.error());
  if (!*data) return base::Fail(Exceeds(limit));
  return std::move(**data);
}

}  // namespace quillmar::sessioninbox
