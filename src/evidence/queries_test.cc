#include "evidence/queries.h"

#include <gtest/gtest.h>

#include <thread>

#include "evidence/testing/receipts.h"

namespace quillmar::evidence {
namespace {

using namespace testing;  // NOLINT: the receipt builders
using Paths = std::vector<std::string>;

TodoItem Item(const char* content, const char* status) {
  return TodoItem{content, status, "", 0, ""};
}

TEST(LedgerQueries, MissingLedgerAnswersNothing) {
  const Ledger* none = nullptr;
  EXPECT_EQ(ReceiptProgressSummaryOf(none), ReceiptProgressSummary{});
  EXPECT_FALSE(HasWriteOrCommandSince(none, 0));
  EXPECT_FALSE(HasSuccessfulCommand(none, "go test"));
  EXPECT_FALSE(HasFailedCommand(none, "go test"));
  EXPECT_TRUE(SuccessfulCommands(none, 5).empty());
  EXPECT_TRUE(TouchedPaths(none, 5, false).empty());
  EXPECT_FALSE(HasSuccessfulWrite(none, {"a"}));
  EXPECT_EQ(LatestSuccessfulWriteIndex(none, {"a"}), std::nullopt);
  EXPECT_EQ(LatestSuccessfulMutationIndex(none), std::nullopt);
  EXPECT_FALSE(HasSuccessfulDeliverySignoffAfter(none, -1));
  EXPECT_FALSE(LatestTodos(none).has_value());
  EXPECT_FALSE(IncompleteLatestTodos(none).has_value());
  EXPECT_FALSE(MatchLatestTodoStep(none, "1").has_value());
  EXPECT_FALSE(UnverifiedCompletedTodos(none, {Item("a", "completed")}).has_value());
}

TEST(LedgerQueries, PositionsSinceAndAfter) {
  auto ledger = LedgerOf({ReadFile({"a"}), Bash("go test ./..."), ReadFile({"b"})});
  EXPECT_TRUE(HasWriteOrCommandSince(ledger.get(), 1));  // includes position 1
  EXPECT_FALSE(HasWriteOrCommandSince(ledger.get(), 2));
  EXPECT_TRUE(HasWriteOrCommandSince(ledger.get(), -7));
  EXPECT_TRUE(HasSuccessfulCommandAfter(ledger.get(), "go test ./...", 0));
  EXPECT_FALSE(HasSuccessfulCommandAfter(ledger.get(), "go test ./...", 1));  // excludes 1
  EXPECT_TRUE(HasSuccessfulCommandAfter(ledger.get(), "go test ./...", -1));
  EXPECT_TRUE(HasSuccessfulVerificationCommandAfter(ledger.get(), -1));
  EXPECT_FALSE(HasSuccessfulVerificationCommandAfter(ledger.get(), 2));
}

TEST(LedgerQueries, Commands) {
  auto ledger = LedgerOf(
      {Bash("cd svc && go test -count=1 ./..."), Bash("make lint", false), Bash("ls"), Bash("ls")});
  EXPECT_TRUE(HasSuccessfulCommand(ledger.get(), " go test ./... "));
  EXPECT_FALSE(HasSuccessfulCommand(ledger.get(), "make lint"));
  EXPECT_TRUE(HasFailedCommand(ledger.get(), "make lint"));
  EXPECT_FALSE(HasSuccessfulCommand(ledger.get(), "  "));
  EXPECT_FALSE(HasFailedCommand(ledger.get(), ""));
  EXPECT_TRUE(SuccessfulCommands(ledger.get(), 0).empty());
  EXPECT_EQ(SuccessfulCommands(ledger.get(), 2), (Paths{"ls", "ls"}));
  EXPECT_EQ(SuccessfulCommands(ledger.get(), 9),
            (Paths{"ls", "ls", "cd svc && go test -count=1 ./..."}));
}

TEST(LedgerQueries, VerifyingCommandIgnoresMaskedFailures) {
  struct Case {
    const char* Executed;
    bool Want;
  } cases[] = {
      {"go test ./...", true},
      {"cd svc && go test -count=1 ./...", true},
      {"go test ./... || true", false},
      {"go test ./... | tee log.txt", false},
      {"go test ./...; echo done", false},
      {"echo start; go test ./...", true},
  };
  for (const Case& c : cases) {
    auto ledger = LedgerOf({Bash(c.Executed)});
    EXPECT_TRUE(HasSuccessfulCommand(ledger.get(), "go test ./...")) << c.Executed;
    EXPECT_EQ(HasSuccessfulVerifyingCommand(ledger.get(), "go test ./..."), c.Want) << c.Executed;
  }
  Receipt failed_check = Bash("go test ./...");
  failed_check.Verification = "failed";
  auto ledger = LedgerOf({failed_check});
  EXPECT_FALSE(HasSuccessfulVerifyingCommand(ledger.get(), "go test ./..."));
}

TEST(LedgerQueries, Paths) {
  Receipt read = ReadFile({"a", "b", "c"});
  auto ledger = LedgerOf({Edit({"x"}), Edit({"src/a.go"}), Edit({"src/b.go"}), read,
                          Edit({"src/a.go"}, false), Bash("cat src/util.go")});
  EXPECT_EQ(TouchedPaths(ledger.get(), 2, false), (Paths{"a", "b"}));
  EXPECT_EQ(TouchedPaths(ledger.get(), 9, true), (Paths{"src/b.go", "src/a.go", "x"}));
  EXPECT_TRUE(TouchedPaths(ledger.get(), 0, true).empty());
  EXPECT_TRUE(HasSuccessfulWrite(ledger.get(), {"src/a.go", "SRC\\b.go"}));
  EXPECT_FALSE(HasSuccessfulWrite(ledger.get(), {"src/a.go", "a"}));
  EXPECT_FALSE(HasSuccessfulWrite(ledger.get(), {" ", ""}));
  EXPECT_TRUE(HasSuccessfulReadOrWrite(ledger.get(), {"src/a.go", "a"}));
  EXPECT_EQ(LatestSuccessfulWriteIndex(ledger.get(), {"src/a.go", "x"}), std::optional<int64_t>{1});
  EXPECT_EQ(LatestSuccessfulWriteIndex(ledger.get(), {"nope"}), std::nullopt);
  EXPECT_EQ(LatestSuccessfulWriteIndex(ledger.get(), {" "}), std::nullopt);
  EXPECT_EQ(LatestSuccessfulWriterIndex(ledger.get()), std::optional<int64_t>{2});
  EXPECT_EQ(LatestSuccessfulMutationIndex(ledger.get()), std::optional<int64_t>{2});
  EXPECT_TRUE(HasSuccessfulBashMentioningPaths(ledger.get(), {"Src\\Util.go"}));
  EXPECT_FALSE(HasSuccessfulBashMentioningPaths(ledger.get(), {"src/util.go", "src/a.go"}));
  EXPECT_FALSE(HasSuccessfulBashMentioningPaths(ledger.get(), {}));
}

TEST(LedgerQueries, AnchorRefreshReads) {
  struct Case {
    const char* Args;
    bool Want;
  } cases[] = {
      {R"({"path":"a","offset":0,"limit":0})", true}, {R"({"path":"a","limit":200})", false},
      {R"({"path":"a","offset":null})", true},        {R"({"path":"a","limit":-5})", true},
      {R"({"path":"a","limit":"200"})", true},        {"not json", false},
  };
  for (const Case& c : cases) {
    auto ledger = LedgerOf({Edit({"a"}), ReadFile({"a"}, c.Args)});
    EXPECT_EQ(HasSuccessfulAnchorRefreshReadAfter(ledger.get(), {"a", "b"}, 0), c.Want) << c.Args;
    EXPECT_FALSE(HasSuccessfulAnchorRefreshReadAfter(ledger.get(), {"a"}, 1)) << c.Args;
  }
  auto other = LedgerOf({Edit({"a"}), ReadFile({"b"})});
  EXPECT_FALSE(HasSuccessfulAnchorRefreshReadAfter(other.get(), {"a"}, 0));
}

TEST(LedgerQueries, DeliverySignoff) {
  const std::string verify = R"({"evidence":[{"kind":"verification","command":"go test ./..."}]})";
  struct Case {
    const char* Name;
    std::vector<Receipt> Receipts;
    int64_t After;
    bool Want;
  } cases[] = {
      {"verified and reviewed",
       {Edit({"a.go"}), Bash("go test ./..."), Bash("git diff"), CompleteStep("1", verify)},
       0,
       true},
      {"not reviewed",
       {Edit({"a.go"}), Bash("go test ./..."), CompleteStep("1", verify)},
       0,
       false},
      {"no change needs no review", {Bash("go test ./..."), CompleteStep("1", verify)}, -1, true},
      {"verification before the change",
       {Bash("go test ./..."), Edit({"a.go"}), Bash("git diff"), CompleteStep("1", verify)},
       1,
       false},
      {"verification after the sign-off",
       {Edit({"a.go"}), Bash("git diff"), CompleteStep("1", verify), Bash("go test ./...")},
       0,
       false},
      {"failed verification", {Bash("go test ./...", false), CompleteStep("1", verify)}, -1, false},
      {"masked verification",
       {Bash("go test ./... || true"), CompleteStep("1", verify)},
       -1,
       false},
      {"names no verification command",
       {Bash("go test ./..."), CompleteStep("1", "{}")},
       -1,
       false},
      {"later sign-off after the review",
       {Edit({"a.go"}), Bash("go test ./..."), CompleteStep("1", verify), ReadFile({"a.go"}),
        CompleteStep("1", verify)},
       0,
       true},
  };
  for (const Case& c : cases) {
    auto ledger = NewLedger();
    for (const Receipt& r : c.Receipts) ledger->Record(r);
    EXPECT_EQ(HasSuccessfulDeliverySignoffAfter(ledger.get(), c.After), c.Want) << c.Name;
  }
}

// Which runs count as a successful verification, and where they count.
TEST(LedgerQueries, VerificationsThatCount) {
  Receipt nonzero = Bash("go test ./...");
  nonzero.ExitCode = 2;  // success reported, but the command failed
  Receipt failed_mark = Bash("go test ./...");
  failed_mark.Verification = "failed";
  Receipt background = Bash("go test ./...");
  background.Args = R"({"command":"go test ./...","run_in_background":true})";
  struct Case {
    const char* Name;
    Receipt Run;
    bool Counts;
  } cases[] = {
      {"plain run", Bash("go test ./..."), true},
      {"success with a non-zero exit code", nonzero, false},
      {"marked failed", failed_mark, false},
      {"started in the background", background, false},
      {"a mask the analysis is unsure about", Bash("go test ./... || true && (:)"), false},
      {"lists tests", Bash("go test -list . ./..."), false},
      {"skips every test", Bash("mvn test -DskipTests"), false},
      {"after a cd that may fail", Bash("cd svc; go test ./..."), false},
      {"selects tests", Bash("go test -run TestA ./..."), true},
  };
  for (const Case& c : cases) {
    auto ledger = LedgerOf({c.Run});
    EXPECT_EQ(HasSuccessfulVerificationCommand(ledger.get()), c.Counts) << c.Name;
    // A completion report naming the check is backed only by the same run.
    EXPECT_EQ(HasSuccessfulVerifyingCommand(ledger.get(), "go test ./..."),
              c.Counts && std::string(c.Name) == "plain run")
        << c.Name;
  }
}

// A command started in the background backs nothing until its job ended
// with exit 0, and then only as of where it started.
TEST(LedgerQueries, BackgroundVerificationCountsFromItsStartOnceItPassed) {
  Receipt start = Bash("go test ./...");
  start.Args = R"({"command":"go test ./...","run_in_background":true})";
  auto ledger = LedgerOf({start, Edit({"a.go"})});
  uint64_t started = *ledger->ReceiptSequence(0);
  EXPECT_FALSE(HasSuccessfulVerificationCommand(ledger.get()));
  ASSERT_TRUE(ledger->RecordBackgroundExit(started, 1));
  EXPECT_FALSE(HasSuccessfulVerificationCommand(ledger.get()));
  ASSERT_TRUE(ledger->RecordBackgroundExit(started, 0));
  EXPECT_TRUE(HasSuccessfulVerificationCommand(ledger.get()));
  EXPECT_TRUE(HasSuccessfulVerifyingCommand(ledger.get(), "go test ./..."));
  // It started before the edit at position 1, so it does not verify it.
  EXPECT_FALSE(HasSuccessfulVerificationCommandAfter(ledger.get(), 1));
  EXPECT_FALSE(ledger->RecordBackgroundExit(999, 0));
}

// Merged child receipts keep the place at which the child ran.
TEST(LedgerQueries, MergedChildVerificationKeepsItsPlace) {
  struct Case {
    const char* Name;
    std::optional<int64_t> StartedAfter;
    bool VerifiesEdit;
  } cases[] = {
      {"child started before the edit", 0, false},
      {"child started after the edit", 1, true},
      {"child ran just now", std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto ledger = LedgerOf({ReadFile({"a.go"}), Edit({"a.go"})});
    ChildEvidenceSummary child{{Bash("go test ./...")}, "", c.StartedAfter};
    ledger->MergeChild(child);
    EXPECT_TRUE(HasSuccessfulVerificationCommand(ledger.get())) << c.Name;
    EXPECT_EQ(HasSuccessfulVerificationCommandAfter(ledger.get(), 1), c.VerifiesEdit) << c.Name;
  }
  // A sign-off after the edit needs a check that ran after it too.
  const std::string verify = R"({"evidence":[{"kind":"verification","command":"go test ./..."}]})";
  auto ledger = LedgerOf({Edit({"a.go"}), Bash("git diff")});
  ledger->MergeChild(ChildEvidenceSummary{{Bash("go test ./...")}, "", -1});
  ledger->Record(CompleteStep("1", verify));
  EXPECT_FALSE(HasSuccessfulDeliverySignoffAfter(ledger.get(), 0));
}

TEST(LedgerQueries, PresenceQueries) {
  Receipt memory = Edit({"notes.md"});
  memory.ToolName = "memory_note";
  auto ledger = LedgerOf({Todos({}), ReadFile({"a"}), memory, CompleteStep("1")});
  EXPECT_TRUE(HasSuccessfulTodoWrite(ledger.get()));
  EXPECT_FALSE(HasSuccessfulAcceptanceCriteria(ledger.get()));
  EXPECT_TRUE(HasAnySuccessfulReceipt(ledger.get()));
  EXPECT_TRUE(HasSuccessfulToolReceipt(ledger.get(), " read_file "));
  EXPECT_FALSE(HasSuccessfulToolReceipt(ledger.get(), "Read_File"));
  EXPECT_FALSE(HasSuccessfulToolReceipt(ledger.get(), " "));
  EXPECT_FALSE(HasSuccessfulMutationOtherThan(ledger.get(), {" memory_note"}));
  EXPECT_TRUE(HasSuccessfulMutationOtherThan(ledger.get(), {}));
  EXPECT_TRUE(HasSuccessfulTodoProgressReceipt(ledger.get()));  // the memory note
  EXPECT_TRUE(HasSuccessfulWorkReceipt(ledger.get()));
  EXPECT_TRUE(HasSuccessfulCompleteStepAfter(ledger.get(), 2));
  EXPECT_FALSE(HasSuccessfulCompleteStepAfter(ledger.get(), 3));

  auto reads_only = LedgerOf({Todos({Item("a", "pending")}), ReadFile({"a"}), Call("ask")});
  EXPECT_TRUE(HasSuccessfulTodoProgressReceipt(reads_only.get()));  // ask is no todo or read
  auto todos_and_reads = LedgerOf({Todos({Item("a", "pending")}), ReadFile({"a"})});
  EXPECT_FALSE(HasSuccessfulTodoProgressReceipt(todos_and_reads.get()));
  EXPECT_FALSE(HasSuccessfulWorkReceipt(LedgerOf({Call("ask"), Todos({})}).get()));

  ledger->Record(Edit({"b"}));
  EXPECT_TRUE(HasSuccessfulMutationOtherThan(ledger.get(), {"memory_note"}));
}

TEST(LedgerQueries, ProgressSummary) {
  Receipt review_task = Call("task", "{}");
  review_task.Profile = "review";
  Receipt bad_report = Call("review_report", "{}");
  auto ledger = LedgerOf(
      {Edit({"a"}), Bash("ls"), Todos({}), CompleteStep("1"), CompleteStep("1", "{}", false),
       review_task,
       Call("review_report", R"({"kind":"review","verdict":"block","reviewed_paths":["a"]})"),
       bad_report, Edit({"b"}, false)});
  EXPECT_EQ(ReceiptProgressSummaryOf(ledger.get()), (ReceiptProgressSummary{1, 1, 1, 1, 2}));
}

TEST(LedgerQueries, LatestTodos) {
  auto ledger = LedgerOf({Todos({Item("Plan", "completed"), Item("Build", "in_progress")})});
  std::optional<std::vector<TodoItem>> todos = LatestTodos(ledger.get());
  ASSERT_TRUE(todos.has_value());
  EXPECT_EQ(todos->size(), 2u);
  std::optional<std::vector<TodoStepMatch>> incomplete = IncompleteLatestTodos(ledger.get());
  ASSERT_TRUE(incomplete.has_value());
  ASSERT_EQ(incomplete->size(), 1u);
  EXPECT_EQ((*incomplete)[0].Index, 2);
  std::optional<TodoStepMatch> match = MatchLatestTodoStep(ledger.get(), "no such step at all");
  ASSERT_TRUE(match.has_value());
  EXPECT_FALSE(match->Found);
  EXPECT_FALSE(MatchLatestTodoStep(ledger.get(), "  ").has_value());

  ledger->Record(Todos({}));
  EXPECT_EQ(LatestTodos(ledger.get()),
            std::optional<std::vector<TodoItem>>{std::vector<TodoItem>{}});
  EXPECT_EQ(IncompleteLatestTodos(ledger.get()),
            std::optional<std::vector<TodoStepMatch>>{std::vector<TodoStepMatch>{}});
  EXPECT_TRUE(HasSuccessfulAcceptanceCriteria(ledger.get()));
}

TEST(LedgerQueries, UnverifiedCompletedTodos) {
  std::vector<TodoItem> before = {Item("Plan the parser", "completed"),
                                  Item("Write the lexer", "in_progress"),
                                  Item("Add tests", "pending")};
  std::vector<TodoItem> after = {Item("Plan the parser", "completed"),
                                 Item("Write the lexer", " completed "),
                                 Item("Add tests", "in_progress")};
  auto ledger = LedgerOf({Todos(before)});
  std::optional<std::vector<TodoStepMatch>> unsupported =
      UnverifiedCompletedTodos(ledger.get(), after);
  ASSERT_TRUE(unsupported.has_value());
  ASSERT_EQ(unsupported->size(), 1u);
  EXPECT_EQ((*unsupported)[0], (TodoStepMatch{true, 2, "Write the lexer", "completed", "", ""}));

  // A failed sign-off with proof before any real work does not support it;
  // after real work it does.
  ledger->Record(CompleteStep("2", "{}", true, false));
  EXPECT_EQ(UnverifiedCompletedTodos(ledger.get(), after).value().size(), 1u);
  ledger->Record(Edit({"lexer.go"}));
  ledger->Record(CompleteStep("2", "{}", false, false));  // no proof
  EXPECT_EQ(UnverifiedCompletedTodos(ledger.get(), after).value().size(), 1u);
  ledger->Record(CompleteStep("2", "{}", true, false));
  EXPECT_TRUE(UnverifiedCompletedTodos(ledger.get(), after).value().empty());
  EXPECT_TRUE(HasFailedCompleteStepRecoveryForTodo(ledger->Receipts(), 0, 2, after));
  EXPECT_FALSE(HasSuccessfulCompleteStepForTodo(ledger->Receipts(), 2, after));

  // A successful complete_step that resolves to the item supports it.
  auto signed_off = LedgerOf({Todos(before), CompleteStep("2")});
  EXPECT_TRUE(UnverifiedCompletedTodos(signed_off.get(), after).value().empty());
  EXPECT_TRUE(HasSuccessfulCompleteStepForTodo(signed_off->Receipts(), 2, after));

  EXPECT_TRUE(PreviousTodoCompleted(1, before, after[0]));
  EXPECT_FALSE(PreviousTodoCompleted(2, before, after[1]));
  EXPECT_FALSE(UnverifiedCompletedTodos(LedgerOf({ReadFile({"a"})}).get(), after).has_value());
}

TEST(LedgerQueries, QueriesWhileRecording) {
  auto ledger = NewLedger();
  constexpr int kRounds = 300;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      ledger->Record(Edit({"f" + std::to_string(i % 7)}));
      ledger->Record(Bash("go test ./..."));
    }
  });
  int64_t seen = 0;
  while (seen < kRounds) {
    // Each query sees one consistent list: never more commands than edits
    // recorded before them, and positions inside it.
    ReceiptProgressSummary summary = ReceiptProgressSummaryOf(ledger.get());
    EXPECT_LE(summary.Commands, summary.Writes);
    std::optional<int64_t> latest = LatestSuccessfulMutationIndex(ledger.get());
    if (latest) EXPECT_LT(*latest, ledger->Len());
    HasSuccessfulDeliverySignoffAfter(ledger.get(), latest.value_or(-1));
    seen = summary.Commands;
  }
  writer.join();
  EXPECT_EQ(ReceiptProgressSummaryOf(ledger.get()),
            (ReceiptProgressSummary{kRounds, kRounds, 0, 0, 0}));
  EXPECT_EQ(TouchedPaths(ledger.get(), 100, true).size(), 7u);
}

}  // namespace
}  // namespace quillmar::evidence
