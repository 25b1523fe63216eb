// Ticker: the clock's time on a channel every period, for periodic work that
// is one case of a Select.
#pragma once

#include <memory>

#include "base/channel.h"
#include "base/clock.h"

namespace quillmar::base {

// Delivers the time every period (> 0) on C() (capacity 1; ticks a slow
// receiver misses are dropped). Stop and Reset drop a tick not yet received.
// The clock must outlive the ticker.
class Ticker {
 public:
  Ticker(const Clock& clock, Duration period);
  ~Ticker();
  const Channel<WallTime>& C() const { return channel_; }
  void Stop();
  void Reset(Duration period);

 private:
  // The channel comes first: the state is built with a handle to it.
  Channel<WallTime> channel_{1};
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::base
