// An injectable clock: wall time, monotonic time and one-shot callbacks.
// Code that waits or stamps times takes a Clock so tests can use FakeClock
// and never sleep.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quillmar::base {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// A pending callback of Clock::AfterFunc. Destroying the handle does not
// cancel it; Stop() does.
class ClockTimer {
 public:
  virtual ~ClockTimer() = default;
  // Prevents the callback from running; true if it had not run yet.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual MonoTime Monotonic() const = 0;
  // Runs fn once, on a thread of the clock's, once d has passed (at once
  // when d <= 0). fn must not block for long.
  virtual std::unique_ptr<ClockTimer> AfterFunc(Duration d, std::function<void()> fn) const = 0;
};

// The real clock; timers run on one shared timer thread.
const Clock& SystemClock();

// A clock for tests: time stands still until Advance or Set moves it, and
// timers due by then fire (in due order) inside that call.
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
  // Timers that have not fired by then never run.
  ~FakeClock() override;
  // The wall and monotonic times the clock shows; only Advance and Set move
  // them.
  WallTime Now() const override;
  MonoTime Monotonic() const override;
  // For d <= 0 fn runs at once on the calling thread.
  std::unique_ptr<ClockTimer> AfterFunc(Duration d, std::function<void()> fn) const override;

  // Moves both times forward by d (nothing for d <= 0), running the timers
  // due by then, each with the clock showing its due time. Callbacks run on
  // the calling thread.
  void Advance(Duration d);
  // Sets the wall time. Forward it is Advance(t - Now()); backward only the
  // wall time moves (a stepped system clock), monotonic time and timers stay.
  void Set(WallTime t);
  // Timers not yet fired nor stopped; lets a test wait until the code under
  // test has armed its timer before advancing.
  size_t PendingTimers() const;
  // Blocks (really) until at least n timers are pending.
  void WaitForTimers(size_t n) const;

 private:
  void MoveTo(MonoTime monotonic);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::base
