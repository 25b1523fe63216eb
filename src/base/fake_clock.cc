#include "base/timer_queue.h"

namespace quillmar::base {
namespace {

class FiredTimer : public ClockTimer {
 public:
  bool Stop() override { return false; }
};

}  // namespace

struct FakeClock::State {
  explicit State(WallTime start) : wall(start) {}

  mutable std::mutex mutex;  // guards wall, monotonic
  WallTime wall;
  // Monotonic time has an arbitrary origin; it only has to move with Advance.
  MonoTime monotonic{std::chrono::hours(1)};
  std::shared_ptr<detail::TimerQueue> timers = std::make_shared<detail::TimerQueue>();
};

FakeClock::FakeClock(WallTime start) : state_(std::make_shared<State>(start)) {}
FakeClock::~FakeClock() = default;

WallTime FakeClock::Now() const {
  std::lock_guard lock(state_->mutex);
  return state_->wall;
}

MonoTime FakeClock::Monotonic() const {
  std::lock_guard lock(state_->mutex);
  return state_->monotonic;
}

std::unique_ptr<ClockTimer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) const {
  if (d <= Duration::zero()) {
    // Nothing else would ever run it before the next Advance, so it runs
    // here; callers must not hold a lock that fn takes.
    fn();
    return std::make_unique<FiredTimer>();
  }
  return state_->timers->Add(Monotonic() + d, std::move(fn));
}

void FakeClock::Advance(Duration d) {
  MonoTime target;
  {
    std::lock_guard lock(state_->mutex);
    target = state_->monotonic + std::max(d, Duration::zero());
  }
  // Each timer runs with the clock showing its due time, so a callback that
  // re-arms itself (a ticker) keeps its period and fires again in this call
  // when that is still before the target.
  while (true) {
    auto [fn, due] = state_->timers->TakeDue(target);
    if (!fn) break;
    MoveTo(due);
    fn();
  }
  MoveTo(target);
}

void FakeClock::Set(WallTime t) {
  Duration forward;
  {
    std::lock_guard lock(state_->mutex);
    forward = t - state_->wall;
    if (forward <= Duration::zero()) {
      // A wall clock stepped back; monotonic time never goes back.
      state_->wall = t;
      return;
    }
  }
  Advance(forward);
}

void FakeClock::MoveTo(MonoTime monotonic) {
  std::lock_guard lock(state_->mutex);
  if (monotonic <= state_->monotonic) return;
  state_->wall += monotonic - state_->monotonic;
  state_->monotonic = monotonic;
}

size_t FakeClock::PendingTimers() const { return state_->timers->Size(); }

void FakeClock::WaitForTimers(size_t n) const { state_->timers->WaitForSize(n); }

}  // namespace quillmar::base
