#include "testing/heap_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace quillmar::testing {
namespace {

// Small blocks, blocks from the allocator's pools and blocks large enough
// to be mapped on their own all count while held, and stop counting when
// freed.
TEST(HeapBytesTest, CountsEveryBlockWhileItIsHeld) {
  if (!HeapBytesInUse()) GTEST_SKIP() << "this build does not count heap bytes";
  for (int64_t size : {int64_t{100}, int64_t{64} * 1024, int64_t{4} * 1024 * 1024}) {
    int64_t before = *HeapBytesInUse();
    // Called by name: an optimiser may drop a new expression whose memory
    // nothing reads, but not a call of the allocation function.
    void* block = ::operator new(static_cast<size_t>(size));
    std::memset(block, 1, static_cast<size_t>(size));
    int64_t held = *HeapBytesInUse();
    EXPECT_GE(held, before + size) << size;
    ::operator delete(block);
    EXPECT_LE(*HeapBytesInUse() + size, held) << size;
  }
}

}  // namespace
}  // namespace quillmar::testing
