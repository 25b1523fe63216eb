// The pending callbacks of a clock, ordered by due time. SystemClock's timer
// thread and FakeClock::Advance both take due callbacks from one of these.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/clock.h"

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

  mutable std::mutex mutex_;  // guards entries_, next_sequence_
  mutable std::condition_variable changed_;
  std::map<std::pair<MonoTime, uint64_t>, std::shared_ptr<Entry>> entries_;
  uint64_t next_sequence_ = 0;
};

}  // namespace quillmar::base::detail
