#include "provider/idle_watchdog.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::provider {

base::Duration IdleLimit(base::Duration configured) {
  return configured > base::Duration::zero() ? configured : kDefaultIdleLimit;
}

struct IdleWatchdog::State {
  State(std::shared_ptr<http::Body> body, base::Duration limit, const base::Clock& clock)
      : Body(std::move(body)), Limit(limit), Clock(clock) {}

  void Touch() {
    LastLine.store(Clock.Monotonic().time_since_epoch().count(), std::memory_order_relaxed);
  }

  static void Arm(const std::shared_ptr<State>& self, base::Duration delay) {
    base::MutexLock lock(self->Mutex);
    if (self->Stopped) return;
    self->Timer = self->Clock.AfterFunc(delay, [weak = std::weak_ptr<State>(self)] {
      if (std::shared_ptr<State> state = weak.lock()) Fire(state);
    });
  }

  static void Fire(const std::shared_ptr<State>& self) {
    base::MonoTime now = self->Clock.Monotonic();
    base::MonoTime stamp{base::MonoTime::duration(self->LastLine.load(std::memory_order_relaxed))};
    base::Duration quiet = now - stamp;
    if (quiet < self->Limit) return Arm(self, self->Limit - quiet);
    {
      base::MutexLock lock(self->Mutex);
      if (self->Stopped) return;
      self->Fired.store(true);
    }
    self->Body->Close();
  }

  const std::shared_ptr<http::Body> Body;
  const base::Duration Limit;
  const base::Clock& Clock;
  std::atomic<int64_t> LastLine{0};  // monotonic time of the latest line
  std::atomic<bool> Fired{false};
  base::Mutex Mutex;  // guards Timer and Stopped
  std::unique_ptr<base::ClockTimer> Timer GUARDED_BY(Mutex);
  bool Stopped GUARDED_BY(Mutex) = false;
};

IdleWatchdog::IdleWatchdog(const base::Context& ctx, std::shared_ptr<http::Body> body,
                           base::Duration limit, const base::Clock& clock)
    : state_(std::make_shared<State>(std::move(body), limit, clock)) {
  state_->Touch();
  State::Arm(state_, limit);
  stop_on_done_ = base::AfterFunc(ctx, [weak = std::weak_ptr<State>(state_)] {
    std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    {
      base::MutexLock lock(state->Mutex);
      if (state->Stopped) return;
    }
    state->Body->Close();
  });
}

IdleWatchdog::~IdleWatchdog() { Stop(); }

void IdleWatchdog::Activity() { state_->Touch(); }

void IdleWatchdog::Stop() {
  {
    base::MutexLock lock(state_->Mutex);
    state_->Stopped = true;
    if (state_->Timer) state_->Timer->Stop();
  }
  if (stop_on_done_) (void)stop_on_done_();
}

bool IdleWatchdog::Fired() const { return state_->Fired.load(); }

}  // namespace quillmar::provider
