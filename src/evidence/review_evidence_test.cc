#include "evidence/review_evidence.h"

#include <gtest/gtest.h>

#include "evidence/testing/receipts.h"

namespace quillmar::evidence {
namespace {

using namespace testing;  // NOLINT: the receipt builders

Receipt Report(const char* kind, const char* verdict, const char* path, const char* extra = "") {
  std::string args = std::string(R"({"kind":")") + kind + R"(","verdict":")" + verdict +
                     R"(","reviewed_paths":[")" + path + "\"]" + extra + "}";
  return Call("review_report", args);
}

TEST(ReviewEvidence, MissingLedgerAnswersNothing) {
  EXPECT_FALSE(HasStructuredReviewAfter(nullptr, "review", -1, {}).Found);
  EXPECT_FALSE(HasSuccessfulReviewReportOfKind(nullptr, "review"));
  EXPECT_EQ(CountSuccessfulReviewReportsOfKind(nullptr, "review"), 0);
  EXPECT_FALSE(HasReadEvidenceForPath(nullptr, "a"));
  EXPECT_FALSE(HasCompletedReview(nullptr));
  EXPECT_FALSE(HasSuccessfulReviewAfter(nullptr, -1));
  EXPECT_FALSE(HasHostReviewCoverageAfter(nullptr, -1, {}));
}

TEST(ReviewEvidence, CompletedReviewOfTheLastChange) {
  struct Case {
    const char* Name;
    std::vector<Receipt> Receipts;
    bool Want;
  } cases[] = {
      {"review tool with nothing looked at", {Edit({"src/a.go"}), Call("review")}, false},
      {"git diff between", {Edit({"src/a.go"}), Bash("git diff"), Call("review")}, true},
      {"git status between", {Edit({"src/a.go"}), Bash("git status"), Call("review")}, true},
      {"read of the file between",
       {Edit({"src/a.go"}), ReadFile({"src/a.go"}), Call("review")},
       true},
      {"read of another file", {Edit({"src/a.go"}), ReadFile({"src/b.go"}), Call("review")}, false},
      {"non-mutating command naming the file",
       {Edit({"src/a.go"}), Bash("grep -n func src/a.go"), Call("review")},
       true},
      {"mutating command naming the file",
       {Edit({"src/a.go"}), Bash("sed -i s/a/b/ src/a.go"), Call("review")},
       false},
      {"look after the review does not count",
       {Edit({"src/a.go"}), Call("review"), Bash("git diff")},
       false},
      {"look before the change does not count",
       {Bash("git diff"), Edit({"src/a.go"}), Call("review")},
       false},
      {"failed look does not count",
       {Edit({"src/a.go"}), Bash("git diff", false), Call("review")},
       false},
      {"structured review covering the change",
       {Edit({"src/a.go"}), Report("review", "pass", "src/a.go")},
       true},
      {"structured review of another path",
       {Edit({"src/a.go"}), Report("review", "pass", "src/b.go")},
       false},
      {"security review does not complete it",
       {Edit({"src/a.go"}), Report("security", "pass", "src/a.go")},
       false},
      {"review of an earlier change only",
       {Edit({"src/a.go"}), Report("review", "pass", "src/a.go"), Edit({"src/b.go"})},
       false},
      {"no mutation: any review", {ReadFile({"x"}), Call("review")}, true},
      {"failed edit is not the change",
       {Edit({"src/a.go"}), Bash("git diff"), Edit({"src/b.go"}, false), Call("review")},
       true},
      {"nothing at all", {}, false},
  };
  for (const Case& c : cases) {
    auto ledger = NewLedger();
    for (const Receipt& r : c.Receipts) ledger->Record(r);
    EXPECT_EQ(HasCompletedReview(ledger.get()), c.Want) << c.Name;
    // The plain-list form of the look test agrees with the ledger's.
    std::vector<Receipt> all = ledger->Receipts();
    int64_t m = -1;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].Success && all[i].Mutation) m = static_cast<int64_t>(i);
    }
    if (m >= 0) {
      EXPECT_EQ(ReceiptsReviewChanges(all, m + 1, static_cast<int64_t>(all.size()), m),
                HasSuccessfulReviewAfter(ledger.get(), m))
          << c.Name;
    }
  }
}

TEST(ReviewEvidence, ReviewAfterAndBounds) {
  auto ledger = LedgerOf({Edit({"src/a.go"}), ReadFile({"src/a.go"})});
  EXPECT_TRUE(HasSuccessfulReviewAfter(ledger.get(), 0));
  EXPECT_FALSE(HasSuccessfulReviewAfter(ledger.get(), 1));
  EXPECT_FALSE(HasSuccessfulReviewAfter(ledger.get(), 5));
  EXPECT_FALSE(ReceiptsReviewChanges(ledger->Receipts(), 0, 2, 2));
  EXPECT_FALSE(ReceiptsReviewChanges(ledger->Receipts(), 1, 1, 0));  // empty stretch
}

TEST(ReviewEvidence, StructuredQueries) {
  auto ledger = LedgerOf({
      Report("review", "pass", "src/a.go"),   // 0
      Report("review", "block", "src/b.go"),  // 1
      Report("security", "pass", "src/a.go",
             R"(,"findings":[{"severity":"critical","summary":"x"}])"),  // 2
      Report("review", "bogus", "src/a.go"),                             // 3: invalid
  });
  StructuredReview found = HasStructuredReviewAfter(ledger.get(), "review", -1, {"src/b.go"});
  EXPECT_TRUE(found.Found);
  EXPECT_TRUE(found.Blocking);
  ASSERT_TRUE(found.Report);
  EXPECT_EQ(found.Report->Verdict, "block");
  EXPECT_FALSE(HasSuccessfulStructuredReviewAfter(ledger.get(), "review", -1, {"src/b.go"}));
  EXPECT_TRUE(HasSuccessfulStructuredReviewAfter(ledger.get(), "review", -1, {"src/a.go"}));
  EXPECT_FALSE(HasSuccessfulStructuredReviewAfter(ledger.get(), "review", 0, {"src/a.go"}));
  EXPECT_FALSE(HasStructuredReviewAfter(ledger.get(), "Review", -1, {}).Found);
  EXPECT_TRUE(HasSuccessfulReviewReportOfKind(ledger.get(), "security"));
  EXPECT_EQ(CountSuccessfulReviewReportsOfKind(ledger.get(), "review"), 1);
  EXPECT_EQ(CountSuccessfulReviewReportsOfKind(ledger.get(), "security"), 0);
}

TEST(ReviewEvidence, ReadEvidenceAndHostCoverage) {
  Receipt exit1 = Bash("cat src/c.go");
  exit1.ExitCode = 1;  // read evidence does not look at the exit code
  auto ledger = LedgerOf({
      Edit({"src/a.go", "src/b.go"}),  // 0
      ReadFile({"repo/src/a.go"}),     // 1
      Bash("git diff src/b.go"),       // 2
      exit1,                           // 3
  });
  EXPECT_TRUE(HasReadEvidenceForPath(ledger.get(), "src/a.go"));
  EXPECT_TRUE(HasReadEvidenceForPath(ledger.get(), "SRC\\B.go"));
  EXPECT_TRUE(HasReadEvidenceForPath(ledger.get(), "src/c.go"));
  EXPECT_FALSE(HasReadEvidenceForPath(ledger.get(), "a.go/x"));
  EXPECT_FALSE(HasReadEvidenceForPath(ledger.get(), " "));

  EXPECT_TRUE(HasHostReviewCoverageAfter(ledger.get(), 0, {"src/a.go", "src/b.go"}));
  EXPECT_FALSE(HasHostReviewCoverageAfter(ledger.get(), 1, {"src/a.go", "src/b.go"}));
  EXPECT_FALSE(HasHostReviewCoverageAfter(ledger.get(), 0, {}));
  EXPECT_FALSE(HasHostReviewCoverageAfter(ledger.get(), 4, {"src/a.go"}));

  ledger->Record(Bash("git diff"));
  EXPECT_TRUE(HasHostReviewCoverageAfter(ledger.get(), 0, {}));
  EXPECT_TRUE(HasHostReviewCoverageAfter(ledger.get(), 3, {"anything"}));
  EXPECT_FALSE(HasHostReviewCoverageAfter(ledger.get(), 4, {}));
}

}  // namespace
}  // namespace quillmar::evidence
