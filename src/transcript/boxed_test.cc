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
  original.ToolCall = ToolCall{.Id = "call_1", .Name = "read_file", .Arguments = "{}"};
  Chunk copy = original;
  copy.ToolCall->Arguments = R"({"path":"a"})";
  EXPECT_EQ(original.ToolCall->Arguments, "{}");
  Chunk assigned;
  assigned = original;
  assigned.ToolCall = std::nullopt;
  EXPECT_TRUE(original.ToolCall.has_value());
  EXPECT_EQ(assigned.ToolCall, std::nullopt);

  Chunk moved = std::move(copy);
  ASSERT_TRUE(moved.ToolCall.has_value());
  EXPECT_EQ(moved.ToolCall->Arguments, R"({"path":"a"})");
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
