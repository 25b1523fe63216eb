// The shared idle limit of the stream readers, driven by a fake clock: when
// it fires, how a line defers it, and that stopping or ending the context
// never counts as a time-out.
#include "provider/idle_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "testing/eventually.h"

namespace quillmar::provider {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A body that only counts how often it was closed.
class ClosingBody : public http::Body {
 public:
  base::Result<size_t> Read(std::span<char>) override { return base::Fail(http::kErrBodyClosed); }
  void Close() override { ++closes_; }
  int Closes() const { return closes_.load(); }

 private:
  std::atomic<int> closes_{0};
};

constexpr base::Duration kLimit = seconds(10);

class WatchdogTest : public ::testing::Test {
 protected:
  base::FakeClock clock_;
  std::shared_ptr<ClosingBody> body_ = std::make_shared<ClosingBody>();
};

TEST(IdleLimitTest, UnsetLimitsFallBackToFiveMinutes) {
  struct Case {
    const char* Name;
    base::Duration Configured;
    base::Duration Want;
  } cases[] = {
      {"zero", base::Duration::zero(), std::chrono::minutes(5)},
      {"negative", -seconds(1), std::chrono::minutes(5)},
      {"one nanosecond", std::chrono::nanoseconds(1), std::chrono::nanoseconds(1)},
      {"set", milliseconds(300), milliseconds(300)},
  };
  for (const Case& c : cases) EXPECT_EQ(IdleLimit(c.Configured), c.Want) << c.Name;
}

TEST_F(WatchdogTest, SilenceForTheWholeLimitClosesTheBody) {
  IdleWatchdog watchdog(base::Background(), body_, kLimit, clock_);
  clock_.Advance(kLimit - std::chrono::nanoseconds(1));
  EXPECT_FALSE(watchdog.Fired());
  EXPECT_EQ(body_->Closes(), 0);
  clock_.Advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(watchdog.Fired());
  EXPECT_EQ(body_->Closes(), 1);
}

TEST_F(WatchdogTest, EachLineRestartsTheLimit) {
  IdleWatchdog watchdog(base::Background(), body_, kLimit, clock_);
  for (int line = 0; line < 5; ++line) {
    clock_.Advance(kLimit - seconds(1));
    watchdog.Activity();
  }
  EXPECT_FALSE(watchdog.Fired()) << "a line came every 9s against a 10s limit";
  EXPECT_EQ(body_->Closes(), 0);
  // The timer that fired early re-armed for the rest of the limit after the last line.
  EXPECT_EQ(clock_.PendingTimers(), 1u);
  clock_.Advance(kLimit - seconds(1));
  EXPECT_FALSE(watchdog.Fired());
  clock_.Advance(seconds(1));
  EXPECT_TRUE(watchdog.Fired());
  EXPECT_EQ(body_->Closes(), 1);
}

TEST_F(WatchdogTest, StoppedWatchdogNeverFires) {
  {
    IdleWatchdog watchdog(base::Background(), body_, kLimit, clock_);
    watchdog.Stop();
    watchdog.Stop();
    EXPECT_EQ(clock_.PendingTimers(), 0u);
    clock_.Advance(kLimit * 2);
    EXPECT_FALSE(watchdog.Fired());
  }
  {
    // Destroying it stops it as well.
    IdleWatchdog watchdog(base::Background(), body_, kLimit, clock_);
  }
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  clock_.Advance(kLimit * 2);
  EXPECT_EQ(body_->Closes(), 0);
}

TEST_F(WatchdogTest, EndedContextClosesTheBodyWithoutATimeOut) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  IdleWatchdog watchdog(ctx, body_, kLimit, clock_);
  EXPECT_EQ(body_->Closes(), 0);
  cancel();
  EXPECT_TRUE(testing::Eventually([&] { return body_->Closes() == 1; }));
  EXPECT_FALSE(watchdog.Fired());
}

TEST_F(WatchdogTest, ContextEndedAfterStopClosesNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  IdleWatchdog watchdog(ctx, body_, kLimit, clock_);
  watchdog.Stop();
  cancel();
  clock_.Advance(kLimit * 2);
  EXPECT_EQ(body_->Closes(), 0);
  EXPECT_FALSE(watchdog.Fired());
}

}  // namespace
}  // namespace quillmar::provider
