// CondVar: a condition variable that waits on a base::Mutex, so that the
// state a waiter checks stays GUARDED_BY that mutex. Each wait is called with
// the mutex held and returns with it held; the caller checks its condition
// in a loop around the wait, where the analysis sees the lock (a predicate
// lambda would be checked as a function that holds nothing).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::base {

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Blocks until notified (or woken spuriously).
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // As Wait, also returning once deadline has passed: false then.
  template <class Clock, class Dur>
  bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Dur>& deadline)
      REQUIRES(mutex) {
    std::unique_lock lock(mutex.mutex_, std::adopt_lock);
    bool notified = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return notified;
  }
  // As Wait, also returning once timeout has passed: false then.
  template <class Rep, class Period>
  bool WaitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout) REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + timeout);
  }

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace quillmar::base
