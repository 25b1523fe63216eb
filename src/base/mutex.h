// Mutex: the tree's exclusive lock, a std::mutex that clang's thread-safety
// analysis can follow (thread_annotations.h). MutexLock holds one for a
// scope and, like std::unique_lock, may give it up and take it again;
// CondVar (cond_var.h) waits on one.
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace quillmar::base {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Takes the lock when it is free; false, without waiting, when it is not.
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  // Tells the analysis that the caller holds this lock, where it cannot see
  // so itself (a callback the owner runs under its lock). Checks nothing at
  // run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Selects the MutexLock constructor that takes over a lock already held
// (after a successful TryLock).
struct AdoptLockTag {};
inline constexpr AdoptLockTag kAdoptLock{};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  MutexLock(Mutex& mutex, AdoptLockTag) REQUIRES(mutex) : mutex_(mutex) {}
  ~MutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the lock up before the scope ends; Lock takes it again.
  void Unlock() RELEASE() {
    held_ = false;
    mutex_.Unlock();
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace quillmar::base
