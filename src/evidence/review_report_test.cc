#include "evidence/review_report.h"

#include <gtest/gtest.h>

#include "evidence/testing/receipts.h"

namespace quillmar::evidence {
namespace {

using testing::Bash;
using testing::Call;

TEST(ReviewReportParse, ValidatesInOrder) {
  struct Case {
    const char* Name;
    const char* Json;
    const char* Error;  // "" for valid
  } cases[] = {
      {"normalised kind and verdict",
       R"({"kind":" Review ","verdict":"PASS","reviewed_paths":["src/a.go"]})", ""},
      {"keys without regard to case",
       R"({"Kind":"security","VERDICT":"warn","Reviewed_Paths":["a"]})", ""},
      {"not json", "{", "invalid review_report JSON: "},
      {"wrong type", R"({"kind":3})", "invalid review_report JSON: "},
      {"finding line in another case, as text", R"({"kind":"review","Findings":[{"LINE":"3"}]})",
       "invalid review_report JSON: field line: want an integer, got string"},
      {"unknown kind", R"({"kind":"code-review","verdict":"pass","reviewed_paths":["a"]})",
       "review_report.kind must be review or security"},
      {"unknown verdict", R"({"kind":"review","verdict":"fail","reviewed_paths":["a"]})",
       "review_report.verdict must be pass, warn, or block"},
      {"kind checked before verdict", R"({"kind":"x","verdict":"fail"})",
       "review_report.kind must be review or security"},
      {"only a blank path", R"({"kind":"review","verdict":"pass","reviewed_paths":[" "]})",
       "review_report.reviewed_paths must be non-empty"},
      {"finding without summary",
       R"({"kind":"review","verdict":"pass","reviewed_paths":["a"],"findings":[{"severity":"warn","summary":"  "}]})",
       "review_report.findings require a non-empty summary"},
  };
  for (const Case& c : cases) {
    base::Result<ReviewReport> report = ParseReviewReport(c.Json);
    if (c.Error[0] == '\0') {
      EXPECT_TRUE(report) << c.Name << ": " << report.error().Message();
    } else {
      ASSERT_FALSE(report) << c.Name;
      EXPECT_TRUE(report.error().Message().starts_with(c.Error))
          << c.Name << ": " << report.error().Message();
    }
  }
  auto report = ParseReviewReport(
      R"({"kind":" Review ","verdict":"PASS","reviewed_paths":[" Src\\A.go ",""]})");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->Kind, "review");
  EXPECT_EQ(report->Verdict, "pass");
  EXPECT_EQ(report->ReviewedPaths, std::vector<std::string>{"src/a.go"});
}

TEST(ReviewReportParse, FindingsAndSeverities) {
  auto report = ParseReviewReport(
      R"({"kind":"review","verdict":"pass","reviewed_paths":["a"],
          "findings":[{"severity":"warn","summary":"F1"}],
          "blocking_findings":[{"summary":" B1 ","path":" a.go "}]})");
  ASSERT_TRUE(report) << report.error().Message();
  ASSERT_EQ(report->Findings.size(), 1u);
  EXPECT_EQ(report->Findings[0], (ReviewFinding{"block", "B1", "a.go", 0}));
  EXPECT_TRUE(report->HasBlockingFinding());

  auto high = ParseReviewReport(
      R"({"kind":"review","verdict":"pass","reviewed_paths":["a"],
          "findings":[{"severity":"High","summary":"x"},{"summary":"y"}]})");
  ASSERT_TRUE(high);
  EXPECT_FALSE(high->HasBlockingFinding());
  EXPECT_TRUE(high->WarningSummaries().empty());
  EXPECT_EQ(high->Findings[1].Severity, "info");

  auto warn = ParseReviewReport(
      R"({"kind":"review","verdict":"warn","reviewed_paths":["a"],
          "findings":[{"severity":"warning","path":"a.go","summary":"x"},
                      {"severity":"MEDIUM","summary":"y"},{"severity":"Error","summary":"z"}]})");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->WarningSummaries(),
            (std::vector<std::string>{"review verdict=warn", "a.go: x", "y"}));
  EXPECT_TRUE(warn->HasBlockingFinding());  // "Error" blocks
}

TEST(ReviewReport, CoversPaths) {
  struct Case {
    std::vector<std::string> Reviewed;
    std::vector<std::string> Requested;
    bool Want;
  } cases[] = {
      {{"src/a.go"}, {}, true},
      {{}, {}, false},
      {{"src/a.go"}, {"C:\\repo\\src\\a.go"}, true},
      {{"a.go"}, {"src/a.go"}, false},
      {{"repo/src/a.go"}, {"src/a.go"}, true},
      {{"src/a.go"}, {"SRC/A.GO", " "}, true},
      {{"src/a.go"}, {"src/a.go", "src/b.go"}, false},
      {{"src/a.go"}, {"xsrc/a.go"}, false},
  };
  for (const Case& c : cases) {
    ReviewReport report;
    report.ReviewedPaths = c.Reviewed;
    EXPECT_EQ(report.CoversPaths(c.Requested), c.Want)
        << ::testing::PrintToString(c.Reviewed) << " covers "
        << ::testing::PrintToString(c.Requested);
  }
}

TEST(ReviewCommands, ShowContent) {
  struct Case {
    const char* Command;
    bool WholeDiff;
    bool ShowsA;  // shows src/a.go
  } cases[] = {
      {"git diff", true, false},
      {"GIT Diff", true, false},
      {"/usr/bin/git diff", true, false},
      {"git diff --stat", false, false},
      {"git diff HEAD", false, false},
      {"git --no-pager diff", false, false},
      {"FOO=1 git diff", false, false},
      {"git diff src/a.go", false, true},
      {"git diff -- repo/src/a.go", false, true},
      {"git diff --name-only src/a.go", false, false},
      {"git diff --stat=80 src/a.go", false, false},
      {"git show HEAD:src/a.go", false, true},
      {"git show src/a.go", false, false},
      {"git show :src/a.go", false, false},
      {"cat -n src/a.go", false, true},
      {"cat -s src/a.go", false, false},
      {"cat src/a.go > out.txt", false, false},
      {"cat src/a.go | head", false, false},
      {"cat src/a.go &", false, false},
      {"! cat src/a.go", false, false},
      {"cat $F", false, false},
      {"LANG=C tail src/a.go", false, true},
      {"diff old/a.go src/a.go", false, true},
      {"less src/a.go", false, false},
      {"cat src/b.go", false, false},
      {"cat -src/a.go", false, false},
      {"cat <<EOF\nsrc/a.go\nEOF", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandShowsWholeGitDiff(c.Command), c.WholeDiff) << c.Command;
    EXPECT_EQ(CommandShowsContentForPath(c.Command, "src/a.go"), c.ShowsA) << c.Command;
  }
}

TEST(ReviewCommands, ReviewsChangesAndMentions) {
  struct Case {
    const char* Command;
    bool Reviews;
  } cases[] = {{"git status", true},
               {"git diff HEAD~1 2>/dev/null", true},
               {"cd x && git show HEAD", true},
               {"diff -u a b", true},
               {"git log", false},
               {"ls", false}};
  for (const Case& c : cases) EXPECT_EQ(CommandReviewsChanges(c.Command), c.Reviews) << c.Command;
  EXPECT_TRUE(CommandMentionsPaths("grep -n foo Src\\Util.go", {"src/util.go"}));
  EXPECT_FALSE(CommandMentionsPaths("grep -n foo util.go", {"src/util.go"}));
}

TEST(ReviewReceipts, ShowWholeDiffNeedsACleanRun) {
  struct Case {
    const char* Name;
    Receipt Receipt;
    bool Want;
  };
  Receipt shell = Bash("git diff");
  shell.ToolName = " Shell ";
  Receipt exit1 = Bash("git diff");
  exit1.ExitCode = 1;
  Receipt failed_verification = Bash("git diff");
  failed_verification.Verification = "failed";
  Receipt silent = Bash("git diff");
  silent.OutputBytes = 0;
  Receipt no_exit = Bash("git diff");
  no_exit.ExitCode.reset();
  Case cases[] = {{"shell tool", shell, true},
                  {"exit code 1", exit1, false},
                  {"verification failed", failed_verification, false},
                  {"no output", silent, false},
                  {"exit code absent", no_exit, true},
                  {"failed run", Bash("git diff", false), false},
                  {"other tool", Call("grep"), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ReceiptShowsWholeGitDiff(c.Receipt), c.Want) << c.Name;
  }
  EXPECT_TRUE(ReceiptShowsContentForPath("SRC\\a.go", Bash("cat src/a.go")));
  EXPECT_FALSE(ReceiptShowsContentForPath(" ", Bash("cat src/a.go")));
}

TEST(ReviewReceipts, ForegroundAndStructured) {
  Receipt task = Call("task", R"({"profile":"review"})");
  task.Profile = "review";
  Receipt background = Call("task", R"({"run_in_background":true})");
  background.Profile = "review";
  Receipt foreground = Call("task", R"({"run_in_background":false})");
  foreground.Profile = "review";
  Receipt broken = Call("task", "not json");
  broken.Profile = "review";
  Receipt failed = Call("review");
  failed.Success = false;
  EXPECT_TRUE(SuccessfulForegroundReviewReceipt(Call("review", "")));
  EXPECT_TRUE(SuccessfulForegroundReviewReceipt(task));
  EXPECT_TRUE(SuccessfulForegroundReviewReceipt(foreground));
  EXPECT_FALSE(SuccessfulForegroundReviewReceipt(background));
  EXPECT_FALSE(SuccessfulForegroundReviewReceipt(broken));
  EXPECT_FALSE(SuccessfulForegroundReviewReceipt(failed));
  EXPECT_FALSE(SuccessfulForegroundReviewReceipt(Call("Review")));

  Receipt review =
      Call("review_report", R"({"kind":"review","verdict":"pass","reviewed_paths":["src/a.go"]})");
  Receipt security = Call("review_report",
                          R"({"kind":"security","verdict":"pass","reviewed_paths":["src/a.go"]})");
  EXPECT_TRUE(CompletedStructuredReviewReceipt({"src/a.go"}, review));
  EXPECT_FALSE(CompletedStructuredReviewReceipt({"src/b.go"}, review));
  EXPECT_FALSE(CompletedStructuredReviewReceipt({"src/a.go"}, security));
}

}  // namespace
}  // namespace quillmar::evidence
