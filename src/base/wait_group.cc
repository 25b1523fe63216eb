#include "base/wait_group.h"

#include <cassert>

namespace quillmar::base {

void WaitGroup::Add(int delta) {
  std::lock_guard lock(mutex_);
  count_ += delta;
  assert(count_ >= 0 && "WaitGroup counter below zero");
  if (count_ == 0) zero_.notify_all();
}

void WaitGroup::Wait() {
  std::unique_lock lock(mutex_);
  zero_.wait(lock, [&] { return count_ == 0; });
}

bool WaitGroup::Wait(const Context& ctx) {
  // Declared before the lock: it is stopped after the lock is released, and
  // its Stop waits out a wake-up that is running.
  detail::DoneCallback wake(ctx, [this] {
    std::lock_guard lock(mutex_);
    zero_.notify_all();
  });
  std::unique_lock lock(mutex_);
  zero_.wait(lock, [&] { return count_ == 0 || ctx.Done(); });
  return count_ == 0;
}

}  // namespace quillmar::base
