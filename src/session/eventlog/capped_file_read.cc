#include "session/eventlog/capped_file_read.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "base/cpu_count.h"
#include "base/error.h"
#include "base/thread_set.h"

namespace quillmar::session::eventlog::detail {
namespace {

constexpr size_t kReadChunk = 4 * 1024 * 1024;
// Below this size one thread reads faster than several start.
constexpr size_t kParallelBytes = 8 * 1024 * 1024;
constexpr size_t kMaxThreads = 4;

// Reads [from, to) of fd into buffer + from; returns how much of it came
// before the file ended, or -1 with errno set.
ssize_t ReadRange(int fd, char* buffer, size_t from, size_t to, const base::Context& ctx,
                  std::atomic<bool>& cancelled) {
  size_t at = from;
  while (at < to) {
    if (ctx.Err()) {
      cancelled.store(true, std::memory_order_relaxed);
      return static_cast<ssize_t>(at - from);
    }
    const ssize_t n =
        ::pread(fd, buffer + at, std::min(kReadChunk, to - at), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // the file is shorter now
    at += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(at - from);
}

}  // namespace

base::Result<std::string> ReadFileCapped(const base::Context& ctx, int fd, const std::string& path,
                                         int64_t expected, int64_t cap) {
  if (base::Error err = ctx.Err()) return base::Fail(err);
  std::string data;
  // The expected size and one byte more, to notice a file that grew; the
  // buffer is filled by the reads directly, never cleared first.
  size_t room = static_cast<size_t>(std::clamp<int64_t>(std::min(expected + 1, cap), 0, cap));
  size_t used = 0;
  data.reserve(room);

  const size_t threads = std::min<size_t>(kMaxThreads, base::UsableCpuCount());
  if (room > kParallelBytes && threads > 1 && ::lseek(fd, 0, SEEK_CUR) == 0) {
    // The expected bytes in as many parts as threads; the first short part
    // ends what counts (the file shrank), and the rest is read after.
    const size_t size = room - 1;
    const size_t share = size / threads + 1;
    std::vector<ssize_t> got(threads, 0);
    std::vector<int> errors(threads, 0);
    std::atomic<bool> cancelled{false};
    data.resize_and_overwrite(size, [&](char* buffer, size_t) {
      auto part = [&](size_t t) {
        const size_t from = std::min(size, t * share);
        got[t] = ReadRange(fd, buffer, from, std::min(size, from + share), ctx, cancelled);
        if (got[t] < 0) errors[t] = errno;
      };
      {
        base::ThreadSet helpers;  // joined when it goes
        for (size_t t = 1; t < threads; ++t) {
          if (!helpers.Start([&part, t] { part(t); })) part(t);
        }
        part(0);
      }
      for (size_t t = 0; t < threads; ++t) {
        const size_t from = std::min(size, t * share);
        const size_t to = std::min(size, from + share);
        if (got[t] < 0) return static_cast<size_t>(0);
        used = from + static_cast<size_t>(got[t]);
        if (used < to) break;
      }
      return used;
    });
    for (size_t t = 0; t < threads; ++t) {
      if (got[t] < 0) {
        errno = errors[t];
        return base::Fail(base::OsErrorFrom("read", path));
      }
    }
    if (cancelled.load()) {
      if (base::Error err = ctx.Err()) return base::Fail(err);
    }
    if (::lseek(fd, static_cast<off_t>(used), SEEK_SET) < 0) {
      return base::Fail(base::OsErrorFrom("seek", path));
    }
  }

  while (used < static_cast<size_t>(cap)) {
    if (base::Error err = ctx.Err()) return base::Fail(err);
    if (used == room) {
      room = std::min(room * 2, static_cast<size_t>(cap));
      data.reserve(room);
    }
    const size_t want = std::min(kReadChunk, room - used);
    ssize_t n = 0;
    data.resize_and_overwrite(used + want, [&](char* buffer, size_t) {
      n = ::read(fd, buffer + used, want);
      return used + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::OsErrorFrom("read", path));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  return data;
}

}  // namespace quillmar::session::eventlog::detail
