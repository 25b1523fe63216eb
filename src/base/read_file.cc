#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"

namespace quillmar::base {
namespace {

// The room a read gets when the size to expect is unknown (a pipe, a file
// of /proc), and the least a buffer grows by.
constexpr size_t kMinRead = size_t{64} * 1024;

}  // namespace

Result<std::string> ReadAll(int fd, std::string_view path) {
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // One byte more than the file holds, so that the read that finds its
    // end needs no larger buffer.
    data.reserve(static_cast<size_t>(st.st_size) + 1);
  } else {
    data.reserve(kMinRead);
  }
  for (;;) {
    if (data.size() == data.capacity()) {
      data.reserve(data.capacity() + std::max(data.capacity(), kMinRead));
    }
    const size_t at = data.size();
    ssize_t n = 0;
    // Reads straight into the string's spare room, which is never filled
    // with zeros first.
    data.resize_and_overwrite(data.capacity(), [&](char* buffer, size_t room) {
      n = ::read(fd, buffer + at, room - at);
      return at + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsErrorFrom("read", std::string(path)));
    }
    if (n == 0) return data;
  }
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(OsErrorFrom("open", path));
  return ReadAll(fd.Get(), path);
}

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(OsErrorFrom("open", path));
  }
  Result<std::string> data = ReadAll(fd.Get(), path);
  if (!data) return Fail(data.error());
  return std::optional<std::string>(std::move(*data));
}

}  // namespace quillmar::base
