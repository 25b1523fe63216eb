#include "sessiontemp/owner_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace quillmar::sessiontemp::detail {
namespace {

constexpr const char* kOwnerLockName = ".owner.lock";

base::Result<std::unique_ptr<OwnerLock>> LockOwnerFile(int dir_fd, bool wait) {
  int fd = ::openat(dir_fd, kOwnerLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::OsErrorFrom("open", kOwnerLockName));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  while ((rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) return base::Fail(kErrLockHeld);
    return base::Fail(base::OsErrorFrom("lock", kOwnerLockName, err));
  }
  return std::make_unique<OwnerLock>(fd);
}

}  // namespace

const base::Error kErrLockHeld = base::New("file lock held");

OwnerLock::~OwnerLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the description releases the lock
}

base::Result<std::unique_ptr<OwnerLock>> AcquireOwnerLock(int dir_fd) {
  return LockOwnerFile(dir_fd, true);
}

base::Result<std::unique_ptr<OwnerLock>> TryOwnerLock(int dir_fd) {
  return LockOwnerFile(dir_fd, false);
}

}  // namespace quillmar::sessiontemp::detail
