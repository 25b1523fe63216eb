#include "sessiontemp/owner_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace quillmar::sessiontemp::detail {
namespace {

constexpr const char* kOwnerLockName = ".owner.lock";

base::Result<std::unique_ptr<OwnerLock>> LockOwnerFile(int dir_fd, bool wait) {
  base::UniqueFd fd(
      ::openat(dir_fd, kOwnerLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) return base::Fail(base::OsErrorFrom("open", kOwnerLockName));
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  while ((rc = ::fcntl(fd.Get(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock)) != 0 &&
         errno == EINTR) {
  }
  if (rc != 0) {
    int err = errno;
    if (err == EAGAIN || err == EACCES) return base::Fail(kErrLockHeld);
    return base::Fail(base::OsErrorFrom("lock", kOwnerLockName, err));
  }
  return std::make_unique<OwnerLock>(std::move(fd));
}

}  // namespace

const base::Error kErrLockHeld = base::New("file lock held");

base::Result<std::unique_ptr<OwnerLock>> AcquireOwnerLock(int dir_fd) {
  return LockOwnerFile(dir_fd, true);
}

base::Result<std::unique_ptr<OwnerLock>> TryOwnerLock(int dir_fd) {
  return LockOwnerFile(dir_fd, false);
}

}  // namespace quillmar::sessiontemp::detail
