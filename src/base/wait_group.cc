#include "base/wait_group.h"

#include <cassert>

namespace quillmar::base {

void WaitGroup::Add(int delta) {
  MutexLock lock(mutex_);
  count_ += delta;
  assert(count_ >= 0 && "WaitGroup counter below zero");
  if (count_ == 0) zero_.NotifyAll();
}

void WaitGroup::Wait() {
  MutexLock lock(mutex_);
  while (count_ != 0) zero_.Wait(mutex_);
}

bool WaitGroup::Wait(const Context& ctx) {
  // Declared before the lock: it is stopped after the lock is released, and
  // its Stop waits out a wake-up that is running.
  detail::DoneCallback wake(ctx, [this] {
    MutexLock lock(mutex_);
    zero_.NotifyAll();
  });
  MutexLock lock(mutex_);
  while (count_ != 0 && !ctx.Done()) zero_.Wait(mutex_);
  return count_ == 0;
}

}  // namespace quillmar::base
