#include "tool/call_outcome.h"

#include <gtest/gtest.h>

#include "tool/blocked.h"
#include "tool/capabilities.h"
#include "tool/fake_tool_test_util.h"

namespace quillmar::tool {
namespace {

using testing::FakeTool;

TEST(CallOutcomeTest, RefusalsAreNotFailures) {
  struct Case {
    const char* Name;
    base::Result<std::string> Result;
    CallOutcome Want;
  };
  base::Error refusal = Blocked("blocked: not now\nsecond line");
  const Case cases[] = {
      {"success", std::string("done"), {CallStatus::kSucceeded, "done", ""}},
      {"refusal",
       base::Fail(refusal),
       {CallStatus::kBlocked, "blocked: not now\nsecond line", "blocked: not now"}},
      {"wrapped refusal",
       base::Fail(base::Wrap(refusal, "pipeline")),
       {CallStatus::kBlocked, "blocked: not now\nsecond line", "blocked: not now"}},
      {"failure",
       base::Fail(base::New("disk full")),
       {CallStatus::kFailed, "error: disk full", "error: disk full"}},
      {"failure with output",
       base::Fail(FailedWithOutput(base::New("exit status 2\nsee below"), "partial output")),
       {CallStatus::kFailed, "error: exit status 2\nsee below\npartial output",
        "error: exit status 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOutcome(c.Result), c.Want) << c.Name;
}

TEST(CallOutcomeTest, FailureTextsWithoutAnError) {
  struct Case {
    const char* Text;
    bool Want;
  };
  const Case cases[] = {
      {"blocked: no", true}, {"  error: x", true},      {"Error: x", true},
      {"[error] x", true},   {"\nblocked:x", true},     {"ERROR: x", false},
      {"all good", false},   {"note: error: x", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(TextReportsFailure(c.Text), c.Want) << c.Text;
}

TEST(CallOutcomeTest, BlockedMessageSearchesTheWholeChain) {
  EXPECT_EQ(BlockedMessage(base::New("plain")), std::nullopt);
  EXPECT_EQ(BlockedMessage(base::Error()), std::nullopt);
  base::Error joined = base::Join({base::New("first"), Blocked("blocked: second")});
  EXPECT_EQ(BlockedMessage(base::Wrap(joined, "outer")), "blocked: second");
  EXPECT_EQ(Blocked("blocked: x").Message(), "blocked: x");
}

// Each execution path answers differently, so the answer shows which ran.
class DetailedTool : public FakeTool, public DetailedExecutor, public ImageTool {
 public:
  using FakeTool::FakeTool;
  base::Result<DetailedResult> ExecuteDetailed(const base::Context&,
                                               std::string_view) const override {
    return DetailedResult{.Output = "detailed", .Execution = ShellExecution{.Kind = "shell"}};
  }
  std::optional<ShellExecution> ExecutionDescriptor(std::string_view) const override {
    return std::nullopt;
  }
  base::Result<DetailedResult> ExecuteWithImages(const base::Context&,
                                                 std::string_view) const override {
    return DetailedResult{.Output = "images"};
  }
};

class ImageOnlyTool : public FakeTool, public ImageTool {
 public:
  using FakeTool::FakeTool;
  base::Result<DetailedResult> ExecuteWithImages(const base::Context&,
                                                 std::string_view) const override {
    return DetailedResult{.Output = "images", .Images = {"data:image/png;base64,AA=="}};
  }
};

TEST(CallOutcomeTest, RichestExecutionOperationRuns) {
  base::Result<DetailedResult> detailed = ExecuteCall(base::Background(), DetailedTool("d"), "{}");
  ASSERT_TRUE(detailed);
  EXPECT_EQ(detailed->Output, "detailed");
  EXPECT_TRUE(detailed->Execution.has_value());

  base::Result<DetailedResult> images = ExecuteCall(base::Background(), ImageOnlyTool("i"), "{}");
  ASSERT_TRUE(images);
  EXPECT_EQ(images->Output, "images");
  EXPECT_EQ(images->Images.size(), 1u);

  base::Result<DetailedResult> plain = ExecuteCall(base::Background(), FakeTool("p"), "{\"a\":1}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, DetailedResult{.Output = "ran {\"a\":1}"});
}

}  // namespace
}  // namespace quillmar::tool
