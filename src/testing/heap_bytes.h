// How many bytes the process has allocated and not freed, for tests that
// bound what a component holds: the difference between two readings is what
// was allocated in between and is still held.
#pragma once

#include <cstdint>
#include <optional>

namespace quillmar::testing {

// A reading of the bytes in use on the heap, every thread's allocations
// included; only differences between readings mean something (a count may
// start anywhere). nullopt where this build has no way to count.
std::optional<int64_t> HeapBytesInUse();

}  // namespace quillmar::testing
