#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, TimersFireInDueOrderInsideAdvanceShowingTheirDueTime) {
  FakeClock clock;
  const WallTime start = clock.Now();
  std::vector<std::pair<int, Duration>> fired;  // timer, wall time since start when it ran
  auto record = [&](int id) { return [&, id] { fired.emplace_back(id, clock.Now() - start); }; };
  auto late = clock.AfterFunc(30s, record(3));
  auto early = clock.AfterFunc(10s, record(1));
  auto same_due_first = clock.AfterFunc(20s, record(21));
  auto same_due_second = clock.AfterFunc(20s, record(22));
  auto beyond = clock.AfterFunc(31s, record(4));
  EXPECT_EQ(clock.PendingTimers(), 5u);

  clock.Advance(9s);
  EXPECT_TRUE(fired.empty());
  clock.Advance(21s);
  std::vector<std::pair<int, Duration>> want = {{1, 10s}, {21, 20s}, {22, 20s}, {3, 30s}};
  EXPECT_EQ(fired, want);
  EXPECT_EQ(clock.Now() - start, 30s);
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(FakeClockTest, TimerArmedByACallbackFiresInTheSameAdvanceWhenDue) {
  FakeClock clock;
  std::vector<MonoTime> ticks;
  std::vector<std::unique_ptr<ClockTimer>> timers;
  std::function<void()> tick = [&] {
    ticks.push_back(clock.Monotonic());
    if (ticks.size() < 10) timers.push_back(clock.AfterFunc(1s, tick));
  };
  const MonoTime start = clock.Monotonic();
  timers.push_back(clock.AfterFunc(1s, tick));
  clock.Advance(3500ms);
  ASSERT_EQ(ticks.size(), 3u);
  for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - start, Duration(1s) * (i + 1));
  EXPECT_EQ(clock.Monotonic() - start, 3500ms);
}

TEST(FakeClockTest, StopPreventsTheCallbackOnlyBeforeItRan) {
  FakeClock clock;
  int runs = 0;
  auto stopped = clock.AfterFunc(1s, [&] { ++runs; });
  auto fired = clock.AfterFunc(1s, [&] { ++runs; });
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop()) << "second Stop";
  EXPECT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(1s);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(fired->Stop()) << "Stop after the callback ran";
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FakeClockTest, ZeroOrNegativeDelayRunsAtOnce) {
  FakeClock clock;
  for (Duration d : {Duration(0), Duration(-5s)}) {
    bool ran = false;
    auto timer = clock.AfterFunc(d, [&] { ran = true; });
    EXPECT_TRUE(ran) << "delay " << d.count();
    EXPECT_FALSE(timer->Stop());
  }
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(FakeClockTest, HandlesOutliveTheClock) {
  std::unique_ptr<ClockTimer> timer;
  {
    FakeClock clock;
    timer = clock.AfterFunc(1s, [] {});
  }
  EXPECT_TRUE(timer->Stop());
}

TEST(FakeClockTest, SetMovesForwardLikeAdvanceAndBackwardOnlyTheWallTime) {
  FakeClock clock;
  const WallTime start = clock.Now();
  const MonoTime mono = clock.Monotonic();
  bool ran = false;
  auto timer = clock.AfterFunc(5s, [&] { ran = true; });

  clock.Set(start - 1h);
  EXPECT_EQ(clock.Now(), start - 1h);
  EXPECT_EQ(clock.Monotonic(), mono);
  EXPECT_FALSE(ran);

  clock.Set(start - 1h + 5s);
  EXPECT_TRUE(ran);
  EXPECT_EQ(clock.Monotonic(), mono + 5s);
}

TEST(FakeClockTest, WaitForTimersBlocksUntilAnotherThreadArmsThem) {
  FakeClock clock;
  std::atomic<bool> ran{false};
  std::vector<std::unique_ptr<ClockTimer>> timers;
  base::Mutex timers_mutex;
  std::thread arming([&] {
    std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 2; ++i) {
      auto timer = clock.AfterFunc(1s, [&] { ran = true; });
      base::MutexLock lock(timers_mutex);
      timers.push_back(std::move(timer));
    }
  });
  clock.WaitForTimers(2);
  clock.Advance(1s);
  EXPECT_TRUE(ran.load());
  arming.join();
}

TEST(SystemClockTest, RunsCallbacksOnItsThreadInDueOrder) {
  const Clock& clock = SystemClock();
  base::Mutex mutex;
  std::vector<int> order;
  std::promise<void> done;
  const MonoTime start = clock.Monotonic();
  auto later = clock.AfterFunc(20ms, [&] {
    {
      base::MutexLock lock(mutex);
      order.push_back(2);
    }
    done.set_value();
  });
  auto sooner = clock.AfterFunc(1ms, [&] {
    base::MutexLock lock(mutex);
    order.push_back(1);
  });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_GE(clock.Monotonic() - start, 20ms);
  base::MutexLock lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Stop racing the fire: the callback runs exactly when Stop says it had not
// prevented it.
TEST(SystemClockTest, StopRacingTheFireRunsTheCallbackExactlyWhenStopFails) {
  const Clock& clock = SystemClock();
  constexpr int kTimers = 300;
  std::atomic<int> runs{0};
  std::vector<std::unique_ptr<ClockTimer>> timers;
  for (int i = 0; i < kTimers; ++i) {
    timers.push_back(clock.AfterFunc(Duration(i % 3 == 0 ? 0 : 50'000), [&] { ++runs; }));
  }
  int failed_stops = 0;
  for (auto& timer : timers) failed_stops += timer->Stop() ? 0 : 1;
  // Whatever was not stopped has fired or is firing; let it finish.
  auto fence = std::make_shared<std::promise<void>>();
  auto last = clock.AfterFunc(Duration(0), [fence] { fence->set_value(); });
  ASSERT_EQ(fence->get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(runs.load(), failed_stops);
}

}  // namespace
}  // namespace quillmar::base
