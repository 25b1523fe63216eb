// The owner lock of a session temporary directory: an exclusive
// open-file-description lock on ".owner.lock" inside it, opened relative to
// the directory and never through a symbolic link. The kernel drops the lock
// when its holder ends, so a crashed owner's directory becomes free.
#pragma once

#include <memory>
#include <utility>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quillmar::sessiontemp::detail {

// The lock is held by another process (or another holder in this one).
extern const base::Error kErrLockHeld;

class OwnerLock {
 public:
  explicit OwnerLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

 private:
  base::UniqueFd fd_;  // closing the description releases the lock
};

// Waits until the lock on ".owner.lock" in the directory (a descriptor
// opened on it) is free and takes it.
[[nodiscard]] base::Result<std::unique_ptr<OwnerLock>> AcquireOwnerLock(int dir_fd);
// Takes the lock only if it is free now; errLockHeld otherwise.
[[nodiscard]] base::Result<std::unique_ptr<OwnerLock>> TryOwnerLock(int dir_fd);

}  // namespace quillmar::sessiontemp::detail
