#include "evidence/completion_report.h"

#include <gtest/gtest.h>

#include "auditrecord/delegation_audit.h"
#include "evidence/evidence_origin.h"
#include "evidence/testing/receipts.h"

namespace quillmar::evidence {
namespace {

using namespace testing;  // NOLINT: the receipt builders

TEST(CompletionReportParse, ValidatesInOrder) {
  struct Case {
    const char* Name;
    const char* Json;
    const char* Error;  // "" for valid; otherwise a prefix of the message
  } cases[] = {
      {"padded status", R"({"status":" Complete ","summary":"did it"})", ""},
      {"keys without regard to case", R"({"STATUS":"failed","Summary":"x","extra":1})", ""},
      {"not json", "[", "invalid complete_subtask JSON: "},
      {"wrong type", R"({"status":"complete","summary":"x","acceptance_criteria":{}})",
       "invalid complete_subtask JSON: "},
      {"criterion not an object",
       R"({"status":"complete","summary":"x","acceptance_criteria":["a"]})",
       "invalid complete_subtask JSON: cannot read acceptance_criteria from a JSON string"},
      {"nested key in another case",
       R"({"status":"complete","summary":"x","acceptance_criteria":[{"Evidence":[{"PATHS":[1]}]}]})",
       "invalid complete_subtask JSON: field paths: want a list of strings, got number"},
      {"status done", R"({"status":"done","summary":"x"})",
       "complete_subtask.status must be complete, partial, blocked, or failed"},
      {"blank summary", R"({"status":"partial","summary":"  "})",
       "complete_subtask.summary is required"},
      {"bad status before blank summary", R"({"status":"done","summary":""})",
       "complete_subtask.status must be complete, partial, blocked, or failed"},
      {"second criterion without id",
       R"({"status":"complete","summary":"x","acceptance_criteria":[{"id":"a","status":"satisfied"},{"id":" ","status":"satisfied"}]})",
       "acceptance_criteria[1].id is required"},
      {"criterion status",
       R"({"status":"complete","summary":"x","acceptance_criteria":[{"id":"a","status":"done"}]})",
       "acceptance_criteria[0].status must be satisfied or unsatisfied"},
      {"verification without command",
       R"({"status":"complete","summary":"x","acceptance_criteria":[{"id":"a","status":"satisfied","evidence":[{"kind":"manual"},{"kind":"Verification","command":" "}]}]})",
       "acceptance_criteria[0].evidence[1]: verification requires command"},
      {"diff without paths",
       R"({"status":"complete","summary":"x","acceptance_criteria":[{"id":"a","status":"satisfied","evidence":[{"kind":"diff"}]}]})",
       "acceptance_criteria[0].evidence[0]: diff requires paths"},
      {"blank path counts",
       R"({"status":"complete","summary":"x","acceptance_criteria":[{"id":"a","status":"satisfied","evidence":[{"kind":"files","paths":[""]}]}]})",
       ""},
      {"unknown kind",
       R"({"status":"complete","summary":"x","acceptance_criteria":[{"id":"a","status":"satisfied","evidence":[{"kind":"test"}]}]})",
       "acceptance_criteria[0].evidence[0].kind is not a known evidence kind"},
  };
  for (const Case& c : cases) {
    base::Result<CompletionReport> report = ParseCompletionReport(c.Json);
    if (c.Error[0] == '\0') {
      EXPECT_TRUE(report) << c.Name << ": " << report.error().Message();
    } else {
      ASSERT_FALSE(report) << c.Name;
      EXPECT_TRUE(report.error().Message().starts_with(c.Error))
          << c.Name << ": " << report.error().Message();
    }
  }
  auto report = ParseCompletionReport(
      R"({"status":" Complete ","summary":" did it ","acceptance_criteria":[{"id":" c1 ","status":" SATISFIED ","evidence":[{"kind":" DIFF ","summary":" s ","paths":[" a.go "]}]}],"unresolved":[" u "]})");
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(
      *report,
      (CompletionReport{"complete",
                        "did it",
                        {AcceptanceCriterion{"c1", "satisfied", {{"diff", " s ", "", {" a.go "}}}}},
                        {" u "}}));
}

std::string ReportJson(const std::string& status, const std::string& evidence) {
  return R"({"status":")" + status +
         R"(","summary":"x","acceptance_criteria":[{"id":"c1","status":"satisfied","evidence":[)" +
         evidence + "]}]}";
}

TEST(CompletionAdjudication, EvidenceKinds) {
  struct Case {
    const char* Name;
    std::vector<Receipt> Receipts;
    std::string Evidence;
    bool Backed;
  } cases[] = {
      {"diff of an edited file",
       {Edit({"src/a.go"})},
       R"({"kind":"diff","paths":["SRC/a.go"]})",
       true},
      {"diff of a file only read",
       {ReadFile({"src/a.go"})},
       R"({"kind":"diff","paths":["src/a.go"]})",
       false},
      {"files of a file read",
       {ReadFile({"src/a.go"})},
       R"({"kind":"files","paths":["src/a.go"]})",
       true},
      {"files with only blank paths",
       {ReadFile({"src/a.go"})},
       R"({"kind":"files","paths":[" "]})",
       false},
      {"diff of a failed edit",
       {Edit({"src/a.go"}, false)},
       R"({"kind":"diff","paths":["src/a.go"]})",
       false},
      {"verification run in a subfolder",
       {Bash("cd svc && go test -count=1 ./...")},
       R"({"kind":"verification","command":"go test ./..."})",
       true},
      {"failed verification",
       {Bash("cd svc && go test -count=1 ./...", false)},
       R"({"kind":"verification","command":"go test ./..."})",
       false},
      {"verification whose failure was hidden",
       {Bash("go test ./... || true")},
       R"({"kind":"verification","command":"go test ./..."})",
       false},
      {"review after the change",
       {Edit({"a"}), Bash("git diff"), Call("review")},
       R"({"kind":"review"})",
       true},
      {"review missing", {Edit({"a"})}, R"({"kind":"review"})", false},
      {"manual alone", {Edit({"a"})}, R"({"kind":"manual","summary":"I checked"})", false},
      {"first backed entry wins",
       {Edit({"a"})},
       R"({"kind":"manual"},{"kind":"diff","paths":["a"]})",
       true},
  };
  for (const Case& c : cases) {
    auto ledger = NewLedger();
    for (const Receipt& r : c.Receipts) ledger->Record(r);
    auto parsed = ParseCompletionReport(ReportJson("complete", c.Evidence));
    ASSERT_TRUE(parsed) << c.Name << ": " << parsed.error().Message();
    auto [report, reasons] = AdjudicateCompletion(ledger.get(), *parsed);
    if (c.Backed) {
      EXPECT_TRUE(reasons.empty()) << c.Name;
      EXPECT_EQ(report.Status, "complete") << c.Name;
      EXPECT_EQ(report.Criteria[0].Status, "satisfied") << c.Name;
    } else {
      EXPECT_EQ(reasons, std::vector<std::string>{"c1: no host receipt backs the cited evidence"})
          << c.Name;
      EXPECT_EQ(report.Status, "partial") << c.Name;
      EXPECT_EQ(report.Criteria[0].Status, "unsatisfied") << c.Name;
    }
  }
}

TEST(CompletionAdjudication, StatusesAndReasons) {
  auto ledger = NewLedger();
  auto partial = ParseCompletionReport(ReportJson("partial", R"({"kind":"manual"})"));
  ASSERT_TRUE(partial);
  auto [lowered, reasons] = AdjudicateCompletion(ledger.get(), *partial);
  EXPECT_EQ(lowered.Status, "partial");
  EXPECT_EQ(reasons.size(), 1u);
  // A lowered criterion stays lowered and is not counted again.
  auto [again, more] = AdjudicateCompletion(ledger.get(), lowered);
  EXPECT_EQ(again, lowered);
  EXPECT_TRUE(more.empty());

  auto bare = ParseCompletionReport(
      R"({"status":"blocked","summary":"x","acceptance_criteria":[{"id":"c2","status":"satisfied"},{"id":"c3","status":"unsatisfied"}]})");
  ASSERT_TRUE(bare);
  auto [blocked, why] = AdjudicateCompletion(ledger.get(), *bare);
  EXPECT_EQ(blocked.Status, "blocked");
  EXPECT_EQ(why, std::vector<std::string>{"c2: claimed satisfied with no evidence"});

  auto untouched = AdjudicateCompletion(nullptr, *bare);
  EXPECT_EQ(untouched.first, *bare);
  EXPECT_TRUE(untouched.second.empty());
}

TEST(CompletionAdjudication, LatestReport) {
  EXPECT_FALSE(LatestCompletionReport(nullptr).has_value());
  Receipt failed = Call("complete_subtask", R"({"status":"complete","summary":"newest"})");
  failed.Success = false;
  auto ledger =
      LedgerOf({Call("complete_subtask", R"({"status":"partial","summary":"older"})"),
                Call("complete_subtask", R"({"status":"done","summary":"invalid"})"), failed});
  std::optional<CompletionReport> report = LatestCompletionReport(ledger.get());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->Summary, "older");
  EXPECT_FALSE(LatestCompletionReport(LedgerOf({Edit({"a"})}).get()).has_value());
}

TEST(DelegationAudit, EvidenceOriginAndFalseCompletion) {
  auditrecord::DelegationAudit audit;
  ClassifyEvidenceOrigin(audit, "Fix src/app/util.go:42 in the src/ folder and docs/guide.md.",
                         {"src/app/util.go", "lib/docs/guide.md", "src/app/other.go"});
  EXPECT_EQ(audit.ParentScopeHints, 1);  // src
  EXPECT_EQ(audit.ParentNamedFiles, 2);
  EXPECT_EQ(audit.EvidencePaths, 3);
  EXPECT_EQ(audit.DiscoveredPaths, 1);  // folder hints do not count

  audit.Downgrades = 2;
  EXPECT_FALSE(audit.FalseCompletion());
  audit.HasReport = true;
  EXPECT_TRUE(audit.FalseCompletion());
  audit.Downgrades = 0;
  EXPECT_FALSE(audit.FalseCompletion());
}

}  // namespace
}  // namespace quillmar::evidence
