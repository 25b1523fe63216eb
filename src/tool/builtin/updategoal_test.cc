#include "tool/builtin/updategoal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/error_of.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

using quillmar::testing::ErrorOf;

class RecordingRecorder : public GoalTurnRecorder {
 public:
  base::Result<std::string> RecordGoalReport(const GoalReport& report) override {
    Reports.push_back(report);
    if (!Refusal.empty()) return base::Fail(base::New(Refusal));
    return "update_goal: " +
           (report.Status == "continue" ? std::string("running") : report.Status) +
           " recorded for this turn.";
  }
  std::vector<GoalReport> Reports;
  std::string Refusal;
};

TEST(UpdateGoalTest, ValidatesBeforeAnythingReachesTheRecorder) {
  struct Case {
    std::string Name;
    std::string Args;
    std::string WantErr;
  };
  const Case cases[] = {
      {"not json", "{", "invalid update_goal args: "},
      {"unknown status, quoted trimmed and lowered", R"({"status":"  Done "})",
       "update_goal: status must be one of continue|complete|blocked, got \"done\" — no goal "
       "state was changed"},
      {"continue needs a reason", R"({"status":"continue","reason":"   "})",
       "update_goal: reason is required for continue — no goal state was changed"},
      {"blocked needs a reason", R"({"status":"BLOCKED"})",
       "update_goal: reason is required for blocked — no goal state was changed"},
      {"blank verified entry, whatever the status",
       R"({"status":"complete","completion":{"verified":["make test","  "]}})",
       "update_goal: completion.verified[1] is empty — cite the command as it actually ran, or "
       "leave the list out"},
  };
  auto recorder = std::make_shared<RecordingRecorder>();
  base::Context ctx = WithGoalTurnRecorder(base::Background(), recorder);
  UpdateGoal tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string got = ErrorOf(tool.Execute(ctx, c.Args)).Message();
    EXPECT_TRUE(got.starts_with(c.WantErr)) << got;
  }
  EXPECT_TRUE(recorder->Reports.empty());
}

TEST(UpdateGoalTest, HandsTheNormalisedReportToTheRecorder) {
  struct Case {
    std::string Name;
    std::string Args;
    GoalReport WantReport;
    std::string Want;
  };
  const Case cases[] = {
      {"continue",
       R"({"status":" Continue ","reason":" more to do ","next_action":" run it "})",
       {"continue", "more to do", "run it"},
       "update_goal: running recorded for this turn."},
      {"complete without reason or account",
       R"({"status":"COMPLETE"})",
       {"complete", "", ""},
       "update_goal: complete recorded for this turn. No completion account was given: the "
       "report will carry only what the host could observe."},
      {"complete with an empty account",
       R"({"status":"complete","completion":{}})",
       {"complete", "", ""},
       "update_goal: complete recorded for this turn. No completion account was given: the "
       "report will carry only what the host could observe."},
      {"complete with one unverified entry",
       R"({"status":"complete","completion":{"unverified":["windows build"]}})",
       {"complete", "", ""},
       "update_goal: complete recorded for this turn. Completion account recorded (0 verified, 1 "
       "unverified, 0 risks); the verified commands are reconciled against this session's "
       "receipts."},
  };
  UpdateGoal tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto recorder = std::make_shared<RecordingRecorder>();
    base::Result<std::string> out =
        tool.Execute(WithGoalTurnRecorder(base::Background(), recorder), c.Args);
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(*out, c.Want);
    ASSERT_EQ(recorder->Reports.size(), 1u);
    EXPECT_EQ(recorder->Reports[0], c.WantReport);
  }
}

TEST(UpdateGoalTest, OutsideAGoalTurnNothingIsRecorded) {
  UpdateGoal tool;
  auto recorder = std::make_shared<RecordingRecorder>();
  base::Context masked =
      WithoutGoalTurnRecorder(WithGoalTurnRecorder(base::Background(), recorder));
  EXPECT_FALSE(tool.ProviderVisible(masked));
  EXPECT_TRUE(tool.ProviderVisible(WithGoalTurnRecorder(base::Background(), recorder)));
  EXPECT_EQ(ErrorOf(tool.Execute(masked, R"({"status":"complete"})")).Message(),
            "update_goal is only available while an active goal turn is running — no goal state "
            "was changed");
  EXPECT_TRUE(recorder->Reports.empty());
}

TEST(UpdateGoalTest, RecorderRefusalIsReturnedUnchanged) {
  UpdateGoal tool;
  auto recorder = std::make_shared<RecordingRecorder>();
  recorder->Refusal = "update_goal: conflicting Reports this turn (running then blocked)";
  base::Result<std::string> out =
      tool.Execute(WithGoalTurnRecorder(base::Background(), recorder),
                   R"({"status":"complete","completion":{"risks":["x"]}})");
  EXPECT_EQ(ErrorOf(out).Message(), recorder->Refusal);
}

}  // namespace
}  // namespace quillmar::tool::builtin
