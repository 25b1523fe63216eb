// The processor count follows the calling thread's affinity, so a process
// pinned to a few cores spreads its work over that few.
#include "base/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace quillmar::base {
namespace {

TEST(CpuCountTest, FollowsTheAffinityOfTheCallingThread) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(UsableCpuCount(), static_cast<size_t>(CPU_COUNT(&all)));

  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  size_t pinned = 0;
  // On a thread of its own, so that the test's other threads keep theirs.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof(one), &one) == 0) pinned = UsableCpuCount();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace quillmar::base
