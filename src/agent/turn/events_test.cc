#include "agent/turn/events.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/turn/agent_test_util.h"
#include "provider/failures.h"

namespace quillmar::agent::turn {
namespace {

TEST(StreamAttemptTest, IdsAndFrames) {
  base::FakeClock clock(base::WallTime(std::chrono::nanoseconds(1'700'000'000'123'456'789)));
  EXPECT_EQ(NewStreamAttemptId(2, clock), "sa-2-1700000000123456789");

  testing::RecordingSink sink;
  EmitStreamAttempt(&sink, "sa-1-5", "discard", 1, "",
                    provider::MakeStreamInterrupted(base::New("x"), "idle_timeout"));
  EmitStreamAttempt(&sink, "sa-2-6", "commit", 2, "", {});
  EmitProtocolRetry(&sink, 1, true);
  EmitProtocolRetry(&sink, 1, false);
  const std::vector<event::Event> events = sink.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].Kind, event::Kind::kStreamAttempt);
  EXPECT_EQ(events[0].StreamAttempt,
            (event::StreamAttemptInfo{
                .ID = "sa-1-5", .Action = "discard", .Attempt = 1, .Max = 4, .Reason = "idle_timeout"}));
  EXPECT_EQ(events[1].StreamAttempt.Reason, "");
  EXPECT_EQ(events[2].Kind, event::Kind::kRetrying);
  EXPECT_EQ(events[2].RetryMax, 2);
  EXPECT_EQ(events[2].RetryScope, "protocol");
  EXPECT_EQ(events[3].RetryMax, 1);
}

TEST(StreamRetryBackoffTest, DoublesUpToEightSeconds) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 2}, {1, 2}, {2, 4}, {3, 8}, {7, 8}};
  for (const auto& [attempt, seconds] : cases) {
    EXPECT_EQ(StreamRetryBackoff(attempt), std::chrono::seconds(seconds)) << attempt;
  }
}

TEST(WaitWithContextTest, EndsWithTheTimerOrTheContext) {
  base::FakeClock clock;
  bool elapsed = false;
  std::thread waiter([&] { elapsed = SleepStreamRetryBackoff(base::Background(), clock, 2); });
  clock.WaitForTimers(1);
  clock.Advance(std::chrono::seconds(4));
  waiter.join();
  EXPECT_TRUE(elapsed);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  bool cancelled_elapsed = true;
  std::thread cancelled([&] { cancelled_elapsed = SleepStreamRetryBackoff(ctx, clock, 3); });
  clock.WaitForTimers(1);
  cancel();
  cancelled.join();
  EXPECT_FALSE(cancelled_elapsed);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

}  // namespace
}  // namespace quillmar::agent::turn
