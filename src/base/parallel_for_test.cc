// The ranges handed out cover every index exactly once, whatever the count
// and the share each thread must at least get.
#include "base/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quillmar::base {
namespace {

TEST(ParallelForTest, EveryIndexIsVisitedExactlyOnce) {
  struct Case {
    size_t Count;
    size_t MinPerThread;
  } cases[] = {{0, 1}, {1, 1}, {7, 100}, {1000, 1}, {1001, 10}, {99'999, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    auto visits = std::make_unique<std::atomic<int>[]>(c.Count);
    ParallelFor(c.Count, c.MinPerThread, [&](size_t from, size_t to) {
      ASSERT_LE(from, to);
      ASSERT_LE(to, c.Count);
      for (size_t i = from; i < to; ++i) visits[i].fetch_add(1);
    });
    for (size_t i = 0; i < c.Count; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
  }
}

}  // namespace
}  // namespace quillmar::base
