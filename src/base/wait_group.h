// WaitGroup: a counter of outstanding work that one side raises and lowers
// and another waits on until it reaches zero.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace quillmar::base {

class WaitGroup {
 public:
  void Add(int delta);
  void Done() { Add(-1); }
  void Wait();
  // False when ctx ended first.
  bool Wait(const Context& ctx);

 private:
  std::mutex mutex_;  // guards count_
  std::condition_variable zero_;
  long count_ = 0;
};

}  // namespace quillmar::base
