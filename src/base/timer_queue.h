// The pending callbacks of a clock, ordered by due time. SystemClock's timer
// thread and FakeClock::Advance both take due callbacks from one of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::base::detail {

class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
 public:
  struct Entry {
    enum Status { kPending, kFired, kStopped };
    // Moves once, from pending to fired or stopped; whoever moves it owns fn.
    std::atomic<int> Status{kPending};
    std::pair<MonoTime, uint64_t> Key;
    std::function<void()> Fn;  // guarded by TimerQueue::mutex_ while queued
  };

  // Queues fn for due; the handle's Stop removes it again. The handle holds
  // the queue weakly, so it may outlive the clock.
  std::unique_ptr<ClockTimer> Add(MonoTime due, std::function<void()> fn);

  // Removes the earliest timer due at or before now, marks it fired and
  // returns its callback with its due time; an empty function when none is due.
  std::pair<std::function<void()>, MonoTime> TakeDue(MonoTime now);

  // Timers neither fired nor stopped.
  size_t Size() const;
  void WaitForSize(size_t n) const;

  // For the system timer thread: blocks until the earliest timer is due by
  // the steady clock, a new timer may be earlier, or stop becomes true. The
  // predicate is read under the queue's mutex.
  void WaitForWork(const std::function<bool()>& stop) const;
  // Wakes WaitForWork after its stop predicate changed.
  void Wake() const;

 private:
  bool Remove(const std::shared_ptr<Entry>& entry);
  friend class QueuedTimer;

  mutable Mutex mutex_;
  mutable CondVar changed_;
  std::map<std::pair<MonoTime, uint64_t>, std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
  uint64_t next_sequence_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quillmar::base::detail
