// Once: runs a function exactly once however many threads ask, the others
// waiting until that run has finished.
#pragma once

#include <functional>
#include <mutex>

namespace quillmar::base {

class Once {
 public:
  void Do(const std::function<void()>& fn);

 private:
  std::once_flag flag_;
};

}  // namespace quillmar::base
