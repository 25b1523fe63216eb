#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/context_state.h"
#include "base/sleep.h"
#include "base/ticker.h"
#include "base/timer.h"
#include "testing/eventually.h"

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

class TimerTest : public ::testing::Test {
 protected:
  Duration Elapsed(WallTime t) const { return t - start_; }

  FakeClock clock_;
  const WallTime start_ = clock_.Now();
};

TEST_F(TimerTest, FiresOnceAtItsDueTime) {
  Timer timer(clock_, 5s);
  clock_.Advance(4s);
  EXPECT_EQ(timer.C().TryRecv(), std::nullopt);
  clock_.Advance(10s);
  std::optional<WallTime> fired = timer.C().TryRecv();
  ASSERT_TRUE(fired);
  EXPECT_EQ(Elapsed(*fired), 5s);
  clock_.Advance(10s);
  EXPECT_EQ(timer.C().TryRecv(), std::nullopt) << "one-shot";
}

// Stop and Reset report whether a firing was still to come (or had not been
// received yet), and no stale time is received after them.
TEST_F(TimerTest, StopAndResetReportPendingAndLeaveNoStaleValue) {
  struct Case {
    const char* Name;
    Duration AdvanceBefore;  // before Stop/Reset
    bool ReceiveBefore;
    bool WantPending;
  };
  const Case cases[] = {
      {"not yet fired", 1s, false, true},
      {"fired, not received", 2s, false, true},
      {"fired and received", 2s, true, false},
  };
  for (const Case& c : cases) {
    for (bool reset : {false, true}) {
      FakeClock clock;
      const WallTime start = clock.Now();
      Timer timer(clock, 2s);
      clock.Advance(c.AdvanceBefore);
      if (c.ReceiveBefore) ASSERT_TRUE(timer.C().TryRecv()) << c.Name;
      std::string label = std::string(c.Name) + (reset ? " / Reset" : " / Stop");
      if (reset) {
        EXPECT_EQ(timer.Reset(3s), c.WantPending) << label;
      } else {
        EXPECT_EQ(timer.Stop(), c.WantPending) << label;
        EXPECT_FALSE(timer.Stop()) << label << ": second Stop";
      }
      EXPECT_EQ(timer.C().TryRecv(), std::nullopt) << label << ": stale value";
      clock.Advance(10s);
      std::optional<WallTime> fired = timer.C().TryRecv();
      if (reset) {
        ASSERT_TRUE(fired) << label;
        EXPECT_EQ(*fired - start, c.AdvanceBefore + 3s) << label << ": re-armed from the Reset";
      } else {
        EXPECT_EQ(fired, std::nullopt) << label;
      }
    }
  }
}

TEST_F(TimerTest, ZeroDurationFiresAtOnce) {
  Timer timer(clock_, 0s);
  EXPECT_TRUE(timer.C().TryRecv());
  EXPECT_FALSE(timer.Reset(0s));
  EXPECT_TRUE(timer.C().TryRecv());
}

TEST_F(TimerTest, DestroyedTimerReleasesItsClockTimer) {
  { Timer timer(clock_, 1s); }
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(TimerTest, FiresOnTheSystemClock) {
  Timer timer(SystemClock(), 2ms);
  auto [ctx, cancel] = WithTimeout(Background(), 10s);
  EXPECT_TRUE(timer.C().Recv(ctx));
}

TEST_F(TimerTest, TickerDeliversEveryPeriodAndDropsMissedTicks) {
  Ticker ticker(clock_, 1s);
  for (int i = 1; i <= 3; ++i) {
    clock_.Advance(1s);
    std::optional<WallTime> tick = ticker.C().TryRecv();
    ASSERT_TRUE(tick) << "tick " << i;
    EXPECT_EQ(Elapsed(*tick), Duration(1s) * i);
  }
  clock_.Advance(5s);  // nobody receives: one tick waits, the rest drop
  std::optional<WallTime> waiting = ticker.C().TryRecv();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(Elapsed(*waiting), 4s);
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
  clock_.Advance(1s);
  std::optional<WallTime> next = ticker.C().TryRecv();
  ASSERT_TRUE(next);
  EXPECT_EQ(Elapsed(*next), 9s) << "the period keeps its phase";
}

TEST_F(TimerTest, TickerResetAndStop) {
  Ticker ticker(clock_, 1s);
  clock_.Advance(1s);  // a tick waits in the channel
  ticker.Reset(3s);
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt) << "Reset drops the waiting tick";
  clock_.Advance(2s);
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
  clock_.Advance(1s);
  std::optional<WallTime> tick = ticker.C().TryRecv();
  ASSERT_TRUE(tick);
  EXPECT_EQ(Elapsed(*tick), 4s);

  ticker.Stop();
  clock_.Advance(10s);
  EXPECT_EQ(ticker.C().TryRecv(), std::nullopt);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(TimerTest, SleepWaitsOnTheGivenClock) {
  auto [ctx, cancel] = WithCancel(Background());  // never cancelled: only shows the wait
  std::future<Result<void>> slept =
      std::async(std::launch::async, [&, ctx = ctx] { return Sleep(ctx, 1h, clock_); });
  clock_.WaitForTimers(1);
  // Blocked once it listens for the context's end; only the clock can end it.
  EXPECT_TRUE(testing::Eventually([&] { return ctx.State()->Cancel->ListenerCount() == 1; }));
  EXPECT_EQ(slept.wait_for(0s), std::future_status::timeout);
  clock_.Advance(1h);
  EXPECT_TRUE(slept.get());
}

TEST_F(TimerTest, SleepEndsEarlyWithTheContext) {
  auto [ctx, cancel] = WithCancel(Background());
  std::future<Result<void>> slept =
      std::async(std::launch::async, [&, ctx = ctx] { return Sleep(ctx, 1h, clock_); });
  clock_.WaitForTimers(1);
  cancel();
  Result<void> result = slept.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kErrCanceled);
  EXPECT_EQ(clock_.PendingTimers(), 0u) << "the sleep's timer is released";

  Result<void> on_ended = Sleep(ctx, 0s, clock_);
  ASSERT_FALSE(on_ended);
  EXPECT_EQ(on_ended.error(), kErrCanceled);
  EXPECT_TRUE(Sleep(Background(), 0s, clock_));
}

TEST_F(TimerTest, SleepUntilADeadlineOnTheSameFakeClock) {
  auto [ctx, cancel] = WithTimeout(Background(), 10s, clock_);
  std::future<Result<void>> slept =
      std::async(std::launch::async, [&, ctx = ctx] { return Sleep(ctx, 1h, clock_); });
  clock_.WaitForTimers(2);
  clock_.Advance(10s);
  Result<void> result = slept.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kErrDeadlineExceeded);
}

}  // namespace
}  // namespace quillmar::base
