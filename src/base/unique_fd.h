// An owned file descriptor, closed by its destructor. Every descriptor the
// program holds (files, locks, pipes, sockets, pidfds, eventfds) lives in one,
// so none leaks on an early return and none is closed twice.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/result.h"

namespace quillmar::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (ignoring the result) and holds fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports the result; the descriptor is gone either way, so a
  // failed close is never retried.
  [[nodiscard]] Result<void> Close(const std::string& path) {
    int fd = Release();
    if (fd < 0) return {};
    if (::close(fd) != 0 && errno != EINTR) return Fail(OsErrorFrom("close", path));
    return {};
  }

 private:
  int fd_ = -1;
};

// The two ends of a new pipe, both close-on-exec.
struct PipeEnds {
  UniqueFd Read;
  UniqueFd Write;
};
[[nodiscard]] Result<PipeEnds> OpenPipe();

}  // namespace quillmar::base
