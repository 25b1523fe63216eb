#include "base/select_waiter.h"

#include <thread>

namespace quillmar::base::detail {

bool SelectWaiter::Hold() {
  int claim = claim_.load(std::memory_order_acquire);
  while (true) {
    if (claim >= 0) return false;
    if (claim == kFree && claim_.compare_exchange_weak(claim, kHeld, std::memory_order_acq_rel,
                                                       std::memory_order_acquire)) {
      return true;
    }
    if (claim == kHeld) {
      // Another party is between Hold and Finish/Release, which takes a few
      // instructions; let it run.
      std::this_thread::yield();
      claim = claim_.load(std::memory_order_acquire);
    }
  }
}

void SelectWaiter::Finish(int index) {
  // Notifying under the lock: the owner may return and free this waiter as
  // soon as it can see the outcome.
  MutexLock lock(mutex_);
  claim_.store(index, std::memory_order_release);
  woken_.NotifyAll();
}

int SelectWaiter::Wait() {
  MutexLock lock(mutex_);
  if (claim_.load(std::memory_order_acquire) < 0) {
    sleeping_.store(true, std::memory_order_release);
    while (claim_.load(std::memory_order_acquire) < 0) woken_.Wait(mutex_);
    sleeping_.store(false, std::memory_order_release);
  }
  return claim_.load(std::memory_order_relaxed);
}

PairHold HoldPair(SelectWaiter& self, SelectWaiter& other) {
  bool self_first = &self < &other;
  SelectWaiter& first = self_first ? self : other;
  SelectWaiter& second = self_first ? other : self;
  if (!first.Hold()) return self_first ? PairHold::kSelfFinal : PairHold::kOtherFinal;
  if (!second.Hold()) {
    first.Release();
    return self_first ? PairHold::kOtherFinal : PairHold::kSelfFinal;
  }
  return PairHold::kBoth;
}

}  // namespace quillmar::base::detail
