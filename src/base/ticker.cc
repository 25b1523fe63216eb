#include "base/ticker.h"

#include <algorithm>
#include <cassert>

namespace quillmar::base {

// As Timer: each start gets a generation, and firings of an older one are
// ignored, so no tick of the old period arrives after Stop or Reset.
struct Ticker::State {
  State(const Clock& clock, Channel<WallTime> channel)
      : clock(clock), channel(std::move(channel)) {}

  // Arms the next tick at due; mutex is held. The delay is kept positive so
  // that no clock runs the callback inside AfterFunc, under this lock.
  void ArmLocked(const std::shared_ptr<State>& self, MonoTime due) {
    next_due = due;
    uint64_t armed_generation = generation;
    std::weak_ptr<State> weak = self;
    Duration delay = std::max(due - clock.Monotonic(), Duration(1));
    clock_timer = clock.AfterFunc(delay, [weak, armed_generation] {
      if (auto state = weak.lock()) state->Tick(state, armed_generation);
    });
  }

  void Tick(const std::shared_ptr<State>& self, uint64_t armed_generation) {
    std::unique_ptr<ClockTimer> fired;
    std::lock_guard lock(mutex);
    if (armed_generation != generation) return;
    channel.TrySend(clock.Now());  // a tick the receiver has not taken yet stays; this one drops
    MonoTime now = clock.Monotonic();
    MonoTime due = next_due + period;
    // Fell behind (a slow timer thread): skip the missed ticks.
    if (due <= now) due = now + period;
    fired = std::move(clock_timer);
    ArmLocked(self, due);
  }

  const Clock& clock;
  const Channel<WallTime> channel;
  std::mutex mutex;  // guards everything below; taken before the channel's
  uint64_t generation = 0;
  Duration period{};
  MonoTime next_due;
  std::unique_ptr<ClockTimer> clock_timer;
};

Ticker::Ticker(const Clock& clock, Duration period)
    : state_(std::make_shared<State>(clock, channel_)) {
  Reset(period);
}

Ticker::~Ticker() { Stop(); }

void Ticker::Stop() {
  std::unique_ptr<ClockTimer> timer;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->channel.TryRecv();
    timer = std::move(state_->clock_timer);
  }
  if (timer) timer->Stop();
}

void Ticker::Reset(Duration period) {
  assert(period > Duration::zero() && "Ticker needs a positive period");
  std::unique_ptr<ClockTimer> timer;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->channel.TryRecv();
    state_->period = period;
    timer = std::move(state_->clock_timer);
    state_->ArmLocked(state_, state_->clock.Monotonic() + period);
  }
  if (timer) timer->Stop();
}

}  // namespace quillmar::base
