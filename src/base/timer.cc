#include "base/timer.h"

#include <mutex>

namespace quillmar::base {

// Each arming gets a generation; a firing of an older one is ignored, so
// after Stop or Reset returns no stale time reaches the channel.
struct Timer::State {
  State(const Clock& clock, Channel<WallTime> channel)
      : clock(clock), channel(std::move(channel)) {}

  void Fire(uint64_t armed_generation) {
    std::lock_guard lock(mutex);
    if (armed_generation != generation || !armed) return;
    armed = false;
    channel.TrySend(clock.Now());
  }

  // Disarms and takes back a time not yet received; true if the timer was
  // pending (not fired, or fired but not received). mutex is held.
  bool DisarmLocked() {
    bool pending = armed || channel.TryRecv().has_value();
    armed = false;
    ++generation;
    return pending;
  }

  // Arms for d from now. The clock may run the callback at once (a fake
  // clock with d <= 0), so no lock is held across AfterFunc.
  void Arm(const std::shared_ptr<State>& self, Duration d) {
    uint64_t armed_generation;
    {
      std::lock_guard lock(mutex);
      armed = true;
      armed_generation = generation;
    }
    auto timer = clock.AfterFunc(d, [self, armed_generation] { self->Fire(armed_generation); });
    std::unique_ptr<ClockTimer> stale;
    {
      std::lock_guard lock(mutex);
      if (armed_generation == generation) {
        stale = std::exchange(clock_timer, std::move(timer));
      } else {
        stale = std::move(timer);  // stopped or re-armed meanwhile
      }
    }
    if (stale) stale->Stop();
  }

  const Clock& clock;
  const Channel<WallTime> channel;
  std::mutex mutex;  // guards everything below; taken before the channel's
  uint64_t generation = 0;
  bool armed = false;
  std::unique_ptr<ClockTimer> clock_timer;
};

Timer::Timer(const Clock& clock, Duration d) : state_(std::make_shared<State>(clock, channel_)) {
  state_->Arm(state_, d);
}

Timer::~Timer() { Stop(); }

bool Timer::Stop() {
  std::unique_ptr<ClockTimer> timer;
  bool pending;
  {
    std::lock_guard lock(state_->mutex);
    pending = state_->DisarmLocked();
    timer = std::move(state_->clock_timer);
  }
  // Drops the callback, which holds the state.
  if (timer) timer->Stop();
  return pending;
}

bool Timer::Reset(Duration d) {
  bool pending = Stop();
  state_->Arm(state_, d);
  return pending;
}

}  // namespace quillmar::base
