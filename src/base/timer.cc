#include "base/timer.h"

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::base {

// Each arming gets a generation; a firing of an older one is ignored, so
// after Stop or Reset returns no stale time reaches the channel.
struct Timer::State {
  State(const Clock& clock, Channel<WallTime> channel) : Source(clock), Out(std::move(channel)) {}

  void Fire(uint64_t armed_generation) {
    MutexLock lock(Mutex);
    if (armed_generation != Generation || !Armed) return;
    Armed = false;
    Out.TrySend(Source.Now());
  }

  // Disarms and takes back a time not yet received; true if the timer was
  // pending (not fired, or fired but not received).
  bool DisarmLocked() REQUIRES(Mutex) {
    bool pending = Armed || Out.TryRecv().has_value();
    Armed = false;
    ++Generation;
    return pending;
  }

  // Arms for d from now. The clock may run the callback at once (a fake
  // clock with d <= 0), so no lock is held across AfterFunc.
  void Arm(const std::shared_ptr<State>& self, Duration d) {
    uint64_t armed_generation;
    {
      MutexLock lock(Mutex);
      Armed = true;
      armed_generation = Generation;
    }
    auto timer = Source.AfterFunc(d, [self, armed_generation] { self->Fire(armed_generation); });
    std::unique_ptr<ClockTimer> stale;
    {
      MutexLock lock(Mutex);
      if (armed_generation == Generation) {
        stale = std::exchange(Pending, std::move(timer));
      } else {
        stale = std::move(timer);  // stopped or re-armed meanwhile
      }
    }
    if (stale) stale->Stop();
  }

  const Clock& Source;
  const Channel<WallTime> Out;
  base::Mutex Mutex;  // taken before the channel's
  uint64_t Generation GUARDED_BY(Mutex) = 0;
  bool Armed GUARDED_BY(Mutex) = false;
  std::unique_ptr<ClockTimer> Pending GUARDED_BY(Mutex);
};

Timer::Timer(const Clock& clock, Duration d) : state_(std::make_shared<State>(clock, channel_)) {
  state_->Arm(state_, d);
}

Timer::~Timer() { Stop(); }

bool Timer::Stop() {
  std::unique_ptr<ClockTimer> timer;
  bool pending;
  {
    MutexLock lock(state_->Mutex);
    pending = state_->DisarmLocked();
    timer = std::move(state_->Pending);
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
