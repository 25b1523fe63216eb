// WaitGroup: a counter of outstanding work that one side raises and lowers
// and another waits on until it reaches zero.
#pragma once

#include "base/cond_var.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace quillmar::base {

class WaitGroup {
 public:
  void Add(int delta);
  void Done() { Add(-1); }
  void Wait();
  // False when ctx ended first.
  bool Wait(const Context& ctx);

 private:
  Mutex mutex_;
  CondVar zero_;
  long count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quillmar::base
