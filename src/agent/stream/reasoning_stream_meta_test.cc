#include "agent/stream/reasoning_stream_meta.h"

#include <gtest/gtest.h>

#include "agent/stream/stream_test_util.h"

namespace quillmar::agent::stream {
namespace {

using testing::Reasoning;

TEST(ReasoningStreamMetaTest, LimitRestartsTheWindowAndTruncates) {
  ReasoningStreamMeta meta;
  std::string reasoning;
  transcript::Chunk first = Reasoning("abcdef");
  first.MutableExtra().ThinkingBlock = transcript::ThinkingBlock{"thinking", "abcdef", "", ""};
  meta.Ingest(&reasoning, 10, first);
  EXPECT_TRUE(meta.Replayable);
  EXPECT_EQ(meta.ReasoningState, "complete");
  EXPECT_EQ(meta.ThinkingBlocks.size(), 1u);

  meta.Ingest(&reasoning, 10, Reasoning("ghijklmn"));
  EXPECT_EQ(reasoning, "ghijklmn");
  EXPECT_FALSE(meta.Replayable);
  EXPECT_EQ(meta.ReasoningState, "truncated");
  EXPECT_TRUE(meta.ThinkingBlocks.empty());
}

TEST(ReasoningStreamMetaTest, CutNeverSplitsACharacter) {
  std::string reasoning = "0123";
  // The limit falls after the first byte of "é" (two bytes): the whole
  // character stays.
  EXPECT_FALSE(BoundReasoningReplay(&reasoning, "abé", 3, true));
  EXPECT_EQ(reasoning, "abé");
  std::string within = "01";
  EXPECT_TRUE(BoundReasoningReplay(&within, "x", 3, true));
  EXPECT_EQ(within, "01");
  std::string unlimited(100, 'x');
  EXPECT_TRUE(BoundReasoningReplay(&unlimited, "x", -1, true));
}

TEST(ReasoningStreamMetaTest, StatesAndMetadata) {
  ReasoningStreamMeta meta;
  std::string reasoning;
  transcript::Chunk first = Reasoning("thought");
  first.MutableExtra().Signature = "s1";
  first.MutableExtra().ReasoningStatus = "in_progress";
  meta.Ingest(&reasoning, 0, first);
  EXPECT_EQ(meta.ReasoningState, "complete");
  // A late "empty" does not undo reasoning that arrived; blank metadata
  // keeps the last non-empty values.
  transcript::Chunk late = Reasoning("");
  late.MutableExtra().ReasoningState = "empty";
  late.MutableExtra().ReasoningStatus = "completed";
  meta.Ingest(&reasoning, 0, late);
  EXPECT_EQ(meta.ReasoningState, "complete");
  EXPECT_EQ(meta.Signature, "s1");
  EXPECT_EQ(meta.ReasoningStatus, "completed");
  // The provider's own state wins while replayable.
  transcript::Chunk incomplete = Reasoning("");
  incomplete.MutableExtra().ReasoningState = "incomplete";
  meta.Ingest(&reasoning, 0, incomplete);
  EXPECT_EQ(meta.ReasoningState, "incomplete");
}

TEST(ReasoningStreamMetaTest, ThinkingBlocksCountAgainstTheLimit) {
  ReasoningStreamMeta meta;
  std::string reasoning;
  transcript::Chunk chunk = Reasoning("");
  chunk.MutableExtra().ThinkingBlock =
      transcript::ThinkingBlock{"redacted_thinking", "", "", std::string(11, 'd')};
  meta.Ingest(&reasoning, 10, chunk);
  EXPECT_FALSE(meta.Replayable);
  EXPECT_EQ(meta.ReasoningState, "truncated");
  EXPECT_TRUE(meta.ThinkingBlocks.empty());
}

TEST(ReasoningStreamMetaTest, ResponsesItems) {
  const std::string reasoning_a =
      R"({"id":"rs_a","type":"reasoning","status":"completed","encrypted_content":"aaaa"})";
  const std::string reasoning_b =
      R"({"id":"rs_b","type":"reasoning","status":"completed","encrypted_content":"bbbb"})";
  const std::string message = R"({"type":"message"})";
  {
    ReasoningStreamMeta meta;
    std::vector<transcript::RawJson> items;
    items = meta.IngestResponsesItem(std::move(items), "", 0);
    EXPECT_TRUE(items.empty());
    items = meta.IngestResponsesItem(std::move(items), R"({"id":"x","v":1})", 0);
    items = meta.IngestResponsesItem(std::move(items), R"({"id":"x","v":2})", 0);
    items = meta.IngestResponsesItem(std::move(items), message, 0);
    items = meta.IngestResponsesItem(std::move(items), message, 0);
    EXPECT_EQ(items, (std::vector<transcript::RawJson>{R"({"id":"x","v":2})", message, message}));
  }
  {
    // Together the two reasoning items outgrow the limit: the whole list goes.
    ReasoningStreamMeta meta;
    const int64_t limit = static_cast<int64_t>(reasoning_a.size()) + 10;
    std::vector<transcript::RawJson> items;
    items = meta.IngestResponsesItem(std::move(items), message, limit);
    items = meta.IngestResponsesItem(std::move(items), reasoning_a, limit);
    EXPECT_EQ(items.size(), 2u);
    items = meta.IngestResponsesItem(std::move(items), reasoning_b, limit);
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(meta.Replayable);
    EXPECT_EQ(meta.ReasoningState, "truncated");
    // Once not replayable, reasoning items are dropped; others still come in.
    items = meta.IngestResponsesItem(std::move(items), reasoning_a, limit);
    items = meta.IngestResponsesItem(std::move(items), message, limit);
    EXPECT_EQ(items, std::vector<transcript::RawJson>{message});
  }
}

}  // namespace
}  // namespace quillmar::agent::stream
