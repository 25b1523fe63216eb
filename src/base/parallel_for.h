// Running one function over the index ranges of a long list on a few
// threads at once, for work whose items are independent: each thread takes
// one contiguous range, and the calling thread takes the first. The threads
// are joined before the call returns.
#pragma once

#include <cstddef>
#include <functional>

namespace quillmar::base {

// Calls fn(from, to) for contiguous ranges that together cover [0, count)
// exactly once. Fewer than min_per_thread items per thread, or a process
// pinned to one processor, take one call on the calling thread; a thread
// the system does not give is replaced by the calling thread.
void ParallelFor(size_t count, size_t min_per_thread,
                 const std::function<void(size_t from, size_t to)>& fn);

}  // namespace quillmar::base
