#include "testing/eventually.h"

#include <thread>

namespace quillmar::testing {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Yields first: most states come within microseconds. Then short naps keep
  // a slow peer (a process starting) from competing with a spinning test.
  for (int round = 0;; ++round) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    if (round < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace quillmar::testing
