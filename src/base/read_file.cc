#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.h"

namespace quillmar::base {
namespace {

// The room the first read gets when the size to expect is unknown (a pipe,
// a file of /proc, which most often holds less), and the least a buffer
// grows by after that.
constexpr size_t kFirstRead = size_t{4} * 1024;
constexpr size_t kMinRead = size_t{64} * 1024;

}  // namespace

Result<std::optional<std::string>> ReadAllAtMost(int fd, std::string_view path,
                                                 size_t max_bytes) {
  // One byte more than allowed tells a descriptor that holds too much; for a
  // regular file it is also the byte the read that finds the end needs.
  const size_t cap = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(std::min(static_cast<size_t>(st.st_size), cap - 1) + 1);
  } else {
    data.reserve(std::min(kFirstRead, cap));
  }
  for (;;) {
    if (data.size() == data.capacity()) {
      data.reserve(std::min(data.capacity() + std::max(data.capacity(), kMinRead), cap));
    }
    const size_t at = data.size();
    const size_t room = std::min(data.capacity(), cap) - at;
    ssize_t n = 0;
    // Reads straight into the string's spare room, which is never filled
    // with zeros first.
    data.resize_and_overwrite(at + room, [&](char* buffer, size_t size) {
      n = ::read(fd, buffer + at, size - at);
      return at + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsErrorFrom("read", std::string(path)));
    }
    if (data.size() > max_bytes) return std::optional<std::string>();
    if (n == 0) return std::optional<std::string>(std::move(data));
  }
}

Result<std::string> ReadAll(int fd, std::string_view path) {
  Result<std::optional<std::string>> data = ReadAllAtMost(fd, path, SIZE_MAX);
  if (!data) return Fail(data.error());
  return std::move(**data);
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
