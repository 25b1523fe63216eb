// How many processors this process may run on: the size of work to spread
// over threads. A process pinned to a few cores (taskset, a container's
// cpuset) gets that few, not the machine's count.
#pragma once

#include <cstddef>

namespace quillmar::base {

// At least 1.
size_t UsableCpuCount();

}  // namespace quillmar::base
