#include "base/helper_threads.h"

#include <memory>

#include "base/thread_set.h"

namespace quillmar::base::detail {
namespace {

// Joins finished threads as new ones start and the rest when the program ends.
ThreadSet& Registry() {
  static ThreadSet registry;
  return registry;
}

}  // namespace

void RunOnOwnThread(std::function<void()> fn) {
  // Shared so that it survives a thread that cannot be started.
  auto shared_fn = std::make_shared<std::function<void()>>(std::move(fn));
  Result<void> started = Registry().Start([shared_fn] {
    (*shared_fn)();
    *shared_fn = nullptr;
  });
  // Out of threads: running fn here beats losing it.
  if (!started) (*shared_fn)();
}

}  // namespace quillmar::base::detail
