#include "base/parallel_for.h"

#include <algorithm>

#include "base/cpu_count.h"
#include "base/thread_set.h"

namespace quillmar::base {
namespace {

constexpr size_t kMaxThreads = 8;

}  // namespace

void ParallelFor(size_t count, size_t min_per_thread,
                 const std::function<void(size_t from, size_t to)>& fn) {
  if (count == 0) return;
  const size_t threads = std::clamp<size_t>(count / std::max<size_t>(min_per_thread, 1), 1,
                                            std::min(kMaxThreads, UsableCpuCount()));
  if (threads == 1) {
    fn(0, count);
    return;
  }
  const size_t share = (count + threads - 1) / threads;
  ThreadSet helpers;  // joined when it goes
  for (size_t from = share; from < count; from += share) {
    const size_t to = std::min(count, from + share);
    if (!helpers.Start([&fn, from, to] { fn(from, to); })) fn(from, to);
  }
  fn(0, std::min(count, share));
}

}  // namespace quillmar::base
