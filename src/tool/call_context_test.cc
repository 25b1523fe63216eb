#include "tool/call_context.h"

#include <gtest/gtest.h>

#include "testing/error_of.h"

namespace quillmar::tool {
namespace {

class Recorder : public GoalTurnRecorder {
 public:
  base::Result<std::string> RecordGoalReport(const GoalReport& report) override {
    return "recorded " + report.Status;
  }
};

TEST(CallContextTest, GoalRecorderCanBeMaskedAndRestored) {
  auto outer = std::make_shared<Recorder>();
  auto inner = std::make_shared<Recorder>();
  base::Context with = WithGoalTurnRecorder(base::Background(), outer);
  EXPECT_EQ(GoalTurnRecorderFromContext(with), outer);
  base::Context masked = WithoutGoalTurnRecorder(with);
  EXPECT_EQ(GoalTurnRecorderFromContext(masked), nullptr);
  EXPECT_EQ(GoalTurnRecorderFromContext(WithGoalTurnRecorder(masked, inner)), inner);
  EXPECT_EQ(GoalTurnRecorderFromContext(base::Background()), nullptr);
}

TEST(CallContextTest, FlagsReadTrueOnlyWhenSet) {
  struct Flag {
    const char* Name;
    base::Context (*Set)(const base::Context&);
    bool (*Has)(const base::Context&);
  };
  const Flag flags[] = {
      {"plan replacement", WithPlanReplacementAuthorization, HasPlanReplacementAuthorization},
      {"reader execution", WithReaderExecutionIntent, HasReaderExecutionIntent},
      {"non-destructive MCP", WithNonDestructiveMcpExecutionIntent,
       HasNonDestructiveMcpExecutionIntent},
  };
  for (const Flag& flag : flags) {
    EXPECT_FALSE(flag.Has(base::Background())) << flag.Name;
    base::Context set = flag.Set(base::Background());
    EXPECT_TRUE(flag.Has(set)) << flag.Name;
    // Each flag has its own key.
    for (const Flag& other : flags) {
      if (&other != &flag) EXPECT_FALSE(other.Has(set)) << flag.Name << " / " << other.Name;
    }
  }
}

TEST(CallContextTest, WriteIntentsReachTheHook) {
  FileWriteIntent intent{.Path = "a", .Host = "h", .After = "x"};
  EXPECT_FALSE(HasWriteIntentHook(base::Background()));
  EXPECT_EQ(::quillmar::testing::ErrorOf(RecordWriteIntent(base::Background(), intent)),
            base::Error());

  std::vector<FileWriteIntent> recorded;
  base::Error refusal = base::New("write intent has no durable tool call: c1");
  base::Context ctx = WithWriteIntentHook(base::Background(), [&](const FileWriteIntent& i) {
    recorded.push_back(i);
    return i.Path == "refused" ? base::Result<void>(base::Fail(refusal)) : base::Result<void>();
  });
  EXPECT_TRUE(HasWriteIntentHook(ctx));
  EXPECT_TRUE(RecordWriteIntent(ctx, intent));
  FileWriteIntent refused = intent;
  refused.Path = "refused";
  EXPECT_EQ(::quillmar::testing::ErrorOf(RecordWriteIntent(ctx, refused)), refusal);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0], intent);
  EXPECT_FALSE(HasWriteIntentHook(WithWriteIntentHook(base::Background(), nullptr)));
}

TEST(CallContextTest, CallbacksAndServices) {
  EXPECT_FALSE(ProgressFrom(base::Background()));
  std::vector<std::string> lines;
  base::Context ctx =
      WithProgress(base::Background(), [&](std::string_view line) { lines.emplace_back(line); });
  ProgressFunc progress = ProgressFrom(ctx);
  ASSERT_TRUE(progress);
  progress("50%");
  EXPECT_EQ(lines, (std::vector<std::string>{"50%"}));

  ObserveRemoteDispatch(base::Background());
  int dispatched = 0;
  ObserveRemoteDispatch(WithRemoteDispatchObserver(ctx, [&] { ++dispatched; }));
  EXPECT_EQ(dispatched, 1);

  EXPECT_EQ(ContextCompressorFromContext(ctx), nullptr);
  EXPECT_EQ(ConfigWriteApproverFrom(ctx), nullptr);
}

}  // namespace
}  // namespace quillmar::tool
