#include "base/ticker.h"

#include <algorithm>
#include <cassert>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::base {

// As Timer: each start gets a generation, and firings of an older one are
// ignored, so no tick of the old period arrives after Stop or Reset.
struct Ticker::State {
  State(const Clock& clock, Channel<WallTime> channel) : Source(clock), Out(std::move(channel)) {}

  // Arms the next tick at due. The delay is kept positive so that no clock
  // runs the callback inside AfterFunc, under this lock.
  void ArmLocked(const std::shared_ptr<State>& self, MonoTime due) REQUIRES(Mutex) {
    NextDue = due;
    uint64_t armed_generation = Generation;
    std::weak_ptr<State> weak = self;
    Duration delay = std::max(due - Source.Monotonic(), Duration(1));
    Pending = Source.AfterFunc(delay, [weak, armed_generation] {
      if (auto state = weak.lock()) state->Tick(state, armed_generation);
    });
  }

  void Tick(const std::shared_ptr<State>& self, uint64_t armed_generation) {
    std::unique_ptr<ClockTimer> fired;
    MutexLock lock(Mutex);
    if (armed_generation != Generation) return;
    Out.TrySend(Source.Now());  // a tick the receiver has not taken yet stays; this one drops
    MonoTime now = Source.Monotonic();
    MonoTime due = NextDue + Period;
    // Fell behind (a slow timer thread): skip the missed ticks.
    if (due <= now) due = now + Period;
    fired = std::move(Pending);
    ArmLocked(self, due);
  }

  const Clock& Source;
  const Channel<WallTime> Out;
  base::Mutex Mutex;  // taken before the channel's
  uint64_t Generation GUARDED_BY(Mutex) = 0;
  Duration Period GUARDED_BY(Mutex){};
  MonoTime NextDue GUARDED_BY(Mutex);
  std::unique_ptr<ClockTimer> Pending GUARDED_BY(Mutex);
};

Ticker::Ticker(const Clock& clock, Duration period)
    : state_(std::make_shared<State>(clock, channel_)) {
  Reset(period);
}

Ticker::~Ticker() { Stop(); }

void Ticker::Stop() {
  std::unique_ptr<ClockTimer> timer;
  {
    MutexLock lock(state_->Mutex);
    ++state_->Generation;
    state_->Out.TryRecv();
    timer = std::move(state_->Pending);
  }
  if (timer) timer->Stop();
}

void Ticker::Reset(Duration period) {
  assert(period > Duration::zero() && "Ticker needs a positive period");
  std::unique_ptr<ClockTimer> timer;
  {
    MutexLock lock(state_->Mutex);
    ++state_->Generation;
    state_->Out.TryRecv();
    state_->Period = period;
    timer = std::move(state_->Pending);
    state_->ArmLocked(state_, state_->Source.Monotonic() + period);
  }
  if (timer) timer->Stop();
}

}  // namespace quillmar::base
