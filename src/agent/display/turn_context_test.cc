#include "agent/display/turn_context.h"

#include <gtest/gtest.h>

#include "agent/display/reliability.h"

namespace quillmar::agent::display {
namespace {

TEST(TurnContextTest, RawUserInputEmptyIsNotTheFallback) {
  const base::Context bare;
  EXPECT_EQ(RawUserInput(bare, "composed"), "composed");
  EXPECT_EQ(RawUserInput(WithRawUserInput(bare, ""), "composed"), "");
  EXPECT_EQ(RawUserInput(WithRawUserInput(bare, "typed"), "composed"), "typed");
}

TEST(TurnContextTest, OriginIsHostOnlyWhenExactlyHost) {
  const base::Context bare;
  EXPECT_EQ(InputMessageOrigin(bare), "user");
  EXPECT_EQ(InputMessageOrigin(WithInputMessageOrigin(bare, "host")), "host");
  EXPECT_EQ(InputMessageOrigin(WithInputMessageOrigin(bare, "system")), "user");
  EXPECT_EQ(InputMessageOrigin(WithInputMessageOrigin(bare, "Host")), "user");
}

TEST(TurnContextTest, VisionSummaryIsCopiedBothWays) {
  const base::Context bare;
  EXPECT_FALSE(VisionSummaryFromContext(bare));
  EXPECT_FALSE(VisionSummaryFromContext(WithVisionSummary(bare, std::nullopt)));

  transcript::VisionSummary summary;
  summary.Version = 1;
  summary.ImageDigests = {"d1", "d2"};
  summary.Summary = "a cat";
  const base::Context ctx = WithVisionSummary(bare, summary);
  summary.ImageDigests.push_back("changed after storing");

  auto first = VisionSummaryFromContext(ctx);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ImageDigests, (std::vector<std::string>{"d1", "d2"}));
  first->ImageDigests.clear();
  EXPECT_EQ(VisionSummaryFromContext(ctx)->ImageDigests.size(), 2u);
}

TEST(ReliabilityTest, SnapshotAndKeys) {
  ReliabilityCounters counters;
  counters.RateLimitEvents += 1;
  counters.QuotaEvents += 2;
  counters.BackoffCount += 3;
  counters.BackoffWaitMs += 4000;
  counters.ToolExecutions += 5;
  counters.ToolReplayHits += 6;
  counters.ToolIdCollisions += 7;
  const ReliabilitySnapshot snapshot = counters.Snapshot();
  EXPECT_EQ(snapshot, (ReliabilitySnapshot{1, 2, 3, 4000, 5, 6, 7}));
  EXPECT_EQ(MarshalReliabilitySnapshot(snapshot),
            R"({"rate_limit_events":1,"quota_events":2,"backoff_count":3,"backoff_wait_ms":4000,)"
            R"("tool_executions":5,"tool_replay_hits":6,"tool_id_collisions":7})");
}

}  // namespace
}  // namespace quillmar::agent::display
