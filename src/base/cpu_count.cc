#include "base/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quillmar::base {

size_t UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace quillmar::base
