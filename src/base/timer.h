// Timer: one delivery of the clock's time on a channel after a delay, so a
// deadline can be one case of a Select.
#pragma once

#include <memory>

#include "base/channel.h"
#include "base/clock.h"

namespace quillmar::base {

// A one-shot timer delivering the clock's wall time on C() (capacity 1).
// Stop and Reset also take back a time delivered but not yet received (and
// count it as pending), so no stale time is received after they return.
// The clock must outlive the timer.
class Timer {
 public:
  Timer(const Clock& clock, Duration d);
  ~Timer();
  const Channel<WallTime>& C() const { return channel_; }
  // True if the timer was pending (and is now stopped).
  bool Stop();
  // Stops and re-arms for d from now; true if it was pending.
  bool Reset(Duration d);

 private:
  // The channel comes first: the state is built with a handle to it.
  Channel<WallTime> channel_{1};
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::base
