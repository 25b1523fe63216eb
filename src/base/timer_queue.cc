#include "base/timer_queue.h"

#include <vector>

namespace quillmar::base::detail {

class QueuedTimer : public ClockTimer {
 public:
  QueuedTimer(std::weak_ptr<TimerQueue> queue, std::shared_ptr<TimerQueue::Entry> entry)
      : queue_(std::move(queue)), entry_(std::move(entry)) {}

  bool Stop() override {
    int expected = TimerQueue::Entry::kPending;
    if (!entry_->Status.compare_exchange_strong(expected, TimerQueue::Entry::kStopped)) {
      return false;
    }
    // Drop the callback now rather than when it would have been due, so that
    // whatever it holds is released.
    if (auto queue = queue_.lock()) queue->Remove(entry_);
    return true;
  }

 private:
  std::weak_ptr<TimerQueue> queue_;
  std::shared_ptr<TimerQueue::Entry> entry_;
};

std::unique_ptr<ClockTimer> TimerQueue::Add(MonoTime due, std::function<void()> fn) {
  auto entry = std::make_shared<Entry>();
  entry->Fn = std::move(fn);
  {
    MutexLock lock(mutex_);
    entry->Key = {due, next_sequence_++};
    entries_.emplace(entry->Key, entry);
  }
  changed_.NotifyAll();
  return std::make_unique<QueuedTimer>(weak_from_this(), entry);
}

bool TimerQueue::Remove(const std::shared_ptr<Entry>& entry) {
  std::function<void()> released;  // destroyed after the lock is released
  MutexLock lock(mutex_);
  auto it = entries_.find(entry->Key);
  if (it == entries_.end() || it->second != entry) return false;
  released = std::move(entry->Fn);
  entries_.erase(it);
  return true;
}

std::pair<std::function<void()>, MonoTime> TimerQueue::TakeDue(MonoTime now) {
  // Callbacks of stopped timers are destroyed after the lock is released:
  // what they hold may stop other timers of this queue when it goes.
  std::vector<std::function<void()>> released;
  MutexLock lock(mutex_);
  while (!entries_.empty()) {
    auto it = entries_.begin();
    if (it->first.first > now) break;
    std::shared_ptr<Entry> entry = std::move(it->second);
    entries_.erase(it);
    int expected = Entry::kPending;
    // A timer stopped a moment ago is still queued until its Stop gets the
    // lock; it must not run.
    if (!entry->Status.compare_exchange_strong(expected, Entry::kFired)) {
      released.push_back(std::move(entry->Fn));
      continue;
    }
    return {std::move(entry->Fn), entry->Key.first};
  }
  return {};
}

size_t TimerQueue::Size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

void TimerQueue::WaitForSize(size_t n) const {
  MutexLock lock(mutex_);
  while (entries_.size() < n) changed_.Wait(mutex_);
}

void TimerQueue::WaitForWork(const std::function<bool()>& stop) const {
  MutexLock lock(mutex_);
  if (stop()) return;
  if (entries_.empty()) {
    changed_.Wait(mutex_);
    return;
  }
  MonoTime due = entries_.begin()->first.first;
  if (due > std::chrono::steady_clock::now()) changed_.WaitUntil(mutex_, due);
}

void TimerQueue::Wake() const {
  // Taking the lock orders the wake after the waiter's check of its predicate.
  {
    MutexLock lock(mutex_);
  }
  changed_.NotifyAll();
}

}  // namespace quillmar::base::detail
