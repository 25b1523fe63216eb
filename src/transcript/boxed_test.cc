#include "transcript/boxed.h"

#include <gtest/gtest.h>

#include <string>

#include "transcript/chunk.h"

namespace quillmar::transcript {
namespace {

// A chunk copied for one consumer and changed there leaves the original as
// it was: the boxed records are copied, not shared.
TEST(BoxedTest, CopiesOwnTheirValue) {
  Chunk original;
  original.Type = kChunkToolCall;
  original.MutableExtra().ToolCall =
      ToolCall{.Id = "call_1", .Name = "read_file", .Arguments = "{}"};
  Chunk copy = original;
  copy.MutableExtra().ToolCall->Arguments = R"({"path":"a"})";
  EXPECT_EQ(original.Extra().ToolCall->Arguments, "{}");
  Chunk assigned;
  assigned = original;
  assigned.MutableExtra().ToolCall = std::nullopt;
  EXPECT_TRUE(original.Extra().ToolCall.has_value());
  EXPECT_EQ(assigned.Extra().ToolCall, std::nullopt);

  Chunk moved = std::move(copy);
  ASSERT_TRUE(moved.Extra().ToolCall.has_value());
  EXPECT_EQ(moved.Extra().ToolCall->Arguments, R"({"path":"a"})");
}

// Text and done chunks carry no extra record; reading one gives the empty
// record, and the constructors of the rarer kinds fill theirs.
TEST(BoxedTest, ChunksAllocateTheirExtraOnlyWhenFilled) {
  Chunk text = TextChunk("hello");
  EXPECT_FALSE(text.HasExtra());
  EXPECT_FALSE(text.Extra().ToolCall.has_value());
  EXPECT_FALSE(text.Extra().Err);
  EXPECT_EQ(text.Extra().ArgChars, 0);
  EXPECT_FALSE(DoneChunk().HasExtra());
  Chunk copy = text;
  EXPECT_FALSE(copy.HasExtra());

  Chunk usage = UsageChunk(Usage{.PromptTokens = 7});
  ASSERT_TRUE(usage.HasExtra());
  ASSERT_TRUE(usage.Extra().Usage.has_value());
  EXPECT_EQ(usage.Extra().Usage->PromptTokens, 7);
  Chunk failed = ErrorChunk(base::New("boom"));
  ASSERT_TRUE(failed.Extra().Err);
  EXPECT_EQ(failed.Extra().Err.Message(), "boom");
}

TEST(BoxedTest, ReadsLikeAnOptional) {
  Boxed<std::string> empty;
  EXPECT_FALSE(empty.has_value());
  EXPECT_EQ(static_cast<std::optional<std::string>>(empty), std::nullopt);
  std::optional<std::string> some = "x";
  Boxed<std::string> boxed = some;
  ASSERT_TRUE(boxed);
  EXPECT_EQ(*boxed, "x");
  EXPECT_EQ(boxed->size(), 1u);
  EXPECT_EQ(static_cast<std::optional<std::string>>(boxed), some);
  boxed = std::nullopt;
  EXPECT_EQ(boxed, std::nullopt);
}

}  // namespace
}  // namespace quillmar::transcript
