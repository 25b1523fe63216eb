#include "filelock/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/unique_fd.h"
#include "filelock/local_table.h"

namespace quillmar::filelock {

const base::Error kErrLockHeld = base::New("file lock held");

namespace {

using base::Fail;
using base::Result;
using base::UniqueFd;
using detail::LocalHold;

// How often a waiter looks again at a lock file held by another process.
constexpr std::chrono::milliseconds kPollInterval{20};

Mode Normalize(Mode mode) { return mode == Mode::kShared ? Mode::kShared : Mode::kExclusive; }

// Sets or clears the lock on byte 0. Open-file-description locks belong to
// the descriptor, not the process: two descriptors of one process exclude
// each other, closing another descriptor of the file does not drop them,
// and the kernel drops them when the last descriptor goes, at the latest
// when the process dies.
int SetByteLock(int fd, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The operating-system level, one attempt. The descriptor is close-on-exec
// so that a child process started while the lock is held cannot keep it.
Result<UniqueFd> TryLockFileMode(const std::string& path, Mode mode) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.Valid()) return Fail(base::OsErrorFrom("open", path));
  int code = SetByteLock(fd.Get(), mode == Mode::kShared ? F_RDLCK : F_WRLCK);
  if (code == EAGAIN || code == EACCES) return Fail(kErrLockHeld);
  if (code != 0) return Fail(base::OsErrorFrom("lock", path, code));
  return fd;
}

}  // namespace

struct Lock::State {
  State(UniqueFd fd, LocalHold local) : Fd(std::move(fd)), Local(std::move(local)) {}
  UniqueFd Fd;
  LocalHold Local;
  std::atomic<bool> Released{false};
};

void Lock::Release() {
  if (!state_ || state_->Released.exchange(true)) return;
  // The file lock goes first, so that the next task of this process finds
  // the file free when the in-process level wakes it.
  SetByteLock(state_->Fd.Get(), F_UNLCK);
  state_->Fd.Reset();
  state_->Local.Release();
}

Result<Lock> Acquire(const base::Context& ctx, const std::string& path) {
  return AcquireMode(ctx, path, Mode::kExclusive);
}

Result<Lock> AcquireMode(const base::Context& ctx, const std::string& path, Mode mode) {
  mode = Normalize(mode);
  auto key = detail::CanonicalLockPath(path);
  if (!key) return Fail(key.error());
  auto local = detail::AcquireLocal(ctx, *key, mode);
  if (!local) return Fail(local.error());
  for (;;) {
    auto fd = TryLockFileMode(*key, mode);
    if (fd) return Lock(std::make_shared<Lock::State>(std::move(*fd), std::move(*local)));
    if (!base::Is(fd.error(), kErrLockHeld)) {
      local->Release();
      return Fail(base::Wrap(fd.error(), "acquire file lock"));
    }
    if (ctx.WaitFor(kPollInterval)) {
      local->Release();
      return Fail(base::Wrap(ctx.Err(), "acquire file lock"));
    }
  }
}

Result<Lock> TryAcquire(const std::string& path) { return TryAcquireMode(path, Mode::kExclusive); }

Result<Lock> TryAcquireMode(const std::string& path, Mode mode) {
  mode = Normalize(mode);
  auto key = detail::CanonicalLockPath(path);
  if (!key) return Fail(key.error());
  std::optional<LocalHold> local = detail::TryAcquireLocal(*key, mode);
  if (!local) return Fail(kErrLockHeld);
  auto fd = TryLockFileMode(*key, mode);
  if (fd) return Lock(std::make_shared<Lock::State>(std::move(*fd), std::move(*local)));
  local->Release();
  if (base::Is(fd.error(), kErrLockHeld)) return Fail(kErrLockHeld);
  return Fail(base::Wrap(fd.error(), "try acquire file lock"));
}

}  // namespace quillmar::filelock
