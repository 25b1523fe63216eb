// RecursiveMutex: a lock its holder may take again on the same thread (a
// callback that re-enters the object holding it), released once per take.
// The analysis treats it as a plain lock: it follows each scope, not the
// nesting across calls, so members GUARDED_BY one are checked as usual.
// Prefer base::Mutex; re-entry is the only reason to use this one.
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace quillmar::base {

class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.Lock();
  }
  ~RecursiveMutexLock() RELEASE() { mutex_.Unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& mutex_;
};

}  // namespace quillmar::base
