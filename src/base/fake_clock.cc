#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/timer_queue.h"

namespace quillmar::base {
namespace {

class FiredTimer : public ClockTimer {
 public:
  bool Stop() override { return false; }
};

}  // namespace

struct FakeClock::State {
  explicit State(WallTime start) : Wall(start) {}

  mutable base::Mutex Mutex;
  WallTime Wall GUARDED_BY(Mutex);
  // Monotonic time has an arbitrary origin; it only has to move with Advance.
  MonoTime Monotonic GUARDED_BY(Mutex){std::chrono::hours(1)};
  std::shared_ptr<detail::TimerQueue> Timers = std::make_shared<detail::TimerQueue>();
};

FakeClock::FakeClock(WallTime start) : state_(std::make_shared<State>(start)) {}
FakeClock::~FakeClock() = default;

WallTime FakeClock::Now() const {
  MutexLock lock(state_->Mutex);
  return state_->Wall;
}

MonoTime FakeClock::Monotonic() const {
  MutexLock lock(state_->Mutex);
  return state_->Monotonic;
}

std::unique_ptr<ClockTimer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) const {
  if (d <= Duration::zero()) {
    // Nothing else would ever run it before the next Advance, so it runs
    // here; callers must not hold a lock that fn takes.
    fn();
    return std::make_unique<FiredTimer>();
  }
  return state_->Timers->Add(Monotonic() + d, std::move(fn));
}

void FakeClock::Advance(Duration d) {
  MonoTime target;
  {
    MutexLock lock(state_->Mutex);
    target = state_->Monotonic + std::max(d, Duration::zero());
  }
  // Each timer runs with the clock showing its due time, so a callback that
  // re-arms itself (a ticker) keeps its period and fires again in this call
  // when that is still before the target.
  while (true) {
    auto [fn, due] = state_->Timers->TakeDue(target);
    if (!fn) break;
    MoveTo(due);
    fn();
  }
  MoveTo(target);
}

void FakeClock::Set(WallTime t) {
  Duration forward;
  {
    MutexLock lock(state_->Mutex);
    forward = t - state_->Wall;
    if (forward <= Duration::zero()) {
      // A wall clock stepped back; monotonic time never goes back.
      state_->Wall = t;
      return;
    }
  }
  Advance(forward);
}

void FakeClock::MoveTo(MonoTime monotonic) {
  MutexLock lock(state_->Mutex);
  if (monotonic <= state_->Monotonic) return;
  state_->Wall += monotonic - state_->Monotonic;
  state_->Monotonic = monotonic;
}

size_t FakeClock::PendingTimers() const { return state_->Timers->Size(); }

void FakeClock::WaitForTimers(size_t n) const { state_->Timers->WaitForSize(n); }

}  // namespace quillmar::base
