// The evidence queries a turn runs, over a long session's ledger of 5,000
// receipts (reads, shell runs, edits, todo lists, sign-offs, reviews), and
// the cost of recording one receipt with its index entry.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "evidence/completion_report.h"
#include "evidence/ledger.h"
#include "evidence/progress.h"
#include "evidence/queries.h"
#include "evidence/review_evidence.h"

namespace quillmar::evidence {
namespace {

constexpr int kReceipts = 5000;

std::string PathOf(int i) { return "src/pkg" + std::to_string(i % 40) + "/file" + std::to_string(i % 300) + ".go"; }

std::string CommandArgs(const std::string& command) {
  std::string args = "{\"command\":";
  base::AppendJsonString(args, command);
  return args + "}";
}

Receipt SessionReceipt(int i) {
  static const char* kCommands[] = {"go test ./...",        "ls -la src",
                                    "grep -rn TODO src",    "git diff",
                                    "go vet ./...",         "cd svc && go test -count=1 ./pkg/...",
                                    "git status",           "make build"};
  Receipt r;
  r.Success = i % 17 != 0;
  const std::string path = PathOf(i * 7);
  switch (i % 20) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
      r.ToolName = "read_file";
      r.Args = "{\"path\":\"" + path + "\"" + (i % 3 == 0 ? ",\"limit\":200}" : "}");
      r.Paths = {path};
      r.Read = true;
      break;
    case 8: case 9: case 10: case 11: {
      std::string command = kCommands[i % 8];
      r.ToolName = "bash";
      r.Args = CommandArgs(command);
      r.Command = command;
      r.ExitCode = r.Success ? 0 : 1;
      break;
    }
    case 12: case 13: case 14: case 15:
      r.ToolName = "edit_file";
      r.Args = "{\"path\":\"" + path + "\",\"old\":\"a\",\"new\":\"b\"}";
      r.Paths = {path};
      r.Write = true;
      r.Mutation = true;
      break;
    case 16:
      r.ToolName = "todo_write";
      r.Args = "{}";
      r.Todos = {TodoItem{"Plan the change", "completed", "", 0, ""},
                 TodoItem{"Write the parser", "in_progress", "", 0, ""},
                 TodoItem{"Add tests", "pending", "", 0, ""}};
      break;
    case 17:
      r.ToolName = "complete_step";
      r.Args = R"({"step":"2","evidence":[{"kind":"verification","command":"go test ./..."}]})";
      r.Step = "2";
      r.StepProof = true;
      break;
    case 18:
      r.ToolName = "review_report";
      r.Args = R"({"kind":"review","verdict":"pass","reviewed_paths":[")" + path + "\"]}";
      break;
    default:
      r.ToolName = "grep";
      r.Args = R"({"pattern":"func"})";
      r.Paths = {path};
      r.Read = true;
      break;
  }
  r.OutputBytes = 100 + i % 50;
  r.OutputDigest = std::to_string(i % 97);
  return r;
}

const Ledger& SessionLedger() {
  static const std::unique_ptr<Ledger> ledger = [] {
    auto l = NewLedger();
    for (int i = 0; i < kReceipts; ++i) l->Record(SessionReceipt(i));
    return l;
  }();
  return *ledger;
}

std::vector<TodoItem> NewTodoList() {
  return {TodoItem{"Plan the change", "completed", "", 0, ""},
          TodoItem{"Write the parser", "completed", "", 0, ""},
          TodoItem{"Add tests", "in_progress", "", 0, ""}};
}

CompletionReport ChildReport() {
  auto report = ParseCompletionReport(
      R"({"status":"complete","summary":"done","acceptance_criteria":[
        {"id":"c1","status":"satisfied","evidence":[{"kind":"diff","paths":["src/pkg1/file1.go"]}]},
        {"id":"c2","status":"satisfied","evidence":[{"kind":"verification","command":"go test ./..."}]},
        {"id":"c3","status":"satisfied","evidence":[{"kind":"review"}]},
        {"id":"c4","status":"satisfied","evidence":[{"kind":"manual"}]}]})");
  return *report;
}

// Everything the turn loop, the tool pipeline and the readiness check ask
// between two model calls.
void BM_TurnQueries(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  const std::vector<std::string> changed = {PathOf(12), PathOf(13)};
  const std::vector<TodoItem> todos = NewTodoList();
  for (auto _ : state) {
    int64_t mark = LatestSuccessfulMutationIndex(ledger).value_or(-1);
    benchmark::DoNotOptimize(HasWriteOrCommandSince(ledger, kReceipts - 10));
    benchmark::DoNotOptimize(HasSuccessfulVerificationCommandAfter(ledger, mark));
    benchmark::DoNotOptimize(HasSuccessfulDeliverySignoffAfter(ledger, mark));
    benchmark::DoNotOptimize(HasCompletedReview(ledger));
    benchmark::DoNotOptimize(HasSuccessfulReviewAfter(ledger, mark));
    benchmark::DoNotOptimize(HasHostReviewCoverageAfter(ledger, mark, changed));
    benchmark::DoNotOptimize(ReceiptProgressSummaryOf(ledger));
    benchmark::DoNotOptimize(HasSuccessfulMutationOtherThan(ledger, {"memory_note"}));
    benchmark::DoNotOptimize(HasSuccessfulWorkReceipt(ledger));
    benchmark::DoNotOptimize(HasSuccessfulTodoWrite(ledger));
    benchmark::DoNotOptimize(IncompleteLatestTodos(ledger));
    benchmark::DoNotOptimize(UnverifiedCompletedTodos(ledger, todos));
    benchmark::DoNotOptimize(LatestSuccessfulWriteIndex(ledger, changed));
    benchmark::DoNotOptimize(HasSuccessfulAnchorRefreshReadAfter(ledger, changed, mark));
    benchmark::DoNotOptimize(SuccessfulProgressFingerprint(ledger));
  }
}
BENCHMARK(BM_TurnQueries)->Unit(benchmark::kMicrosecond);

void BM_HasSuccessfulCommand(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  for (auto _ : state) {
    // A command no receipt ran: every successful bash receipt is compared.
    benchmark::DoNotOptimize(HasSuccessfulCommand(ledger, "pytest tests/unit"));
  }
}
BENCHMARK(BM_HasSuccessfulCommand)->Unit(benchmark::kMicrosecond);

void BM_DeliverySignoffFromStart(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  for (auto _ : state) benchmark::DoNotOptimize(HasSuccessfulDeliverySignoffAfter(ledger, 0));
}
BENCHMARK(BM_DeliverySignoffFromStart)->Unit(benchmark::kMicrosecond);

void BM_HasCompletedReview(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  for (auto _ : state) benchmark::DoNotOptimize(HasCompletedReview(ledger));
}
BENCHMARK(BM_HasCompletedReview)->Unit(benchmark::kMicrosecond);

void BM_HasReadEvidenceForPath(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  for (auto _ : state) benchmark::DoNotOptimize(HasReadEvidenceForPath(ledger, "src/none.go"));
}
BENCHMARK(BM_HasReadEvidenceForPath)->Unit(benchmark::kMicrosecond);

void BM_UnverifiedCompletedTodos(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  const std::vector<TodoItem> todos = NewTodoList();
  for (auto _ : state) benchmark::DoNotOptimize(UnverifiedCompletedTodos(ledger, todos));
}
BENCHMARK(BM_UnverifiedCompletedTodos)->Unit(benchmark::kMicrosecond);

void BM_AdjudicateCompletion(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  const CompletionReport report = ChildReport();
  for (auto _ : state) benchmark::DoNotOptimize(AdjudicateCompletion(ledger, report));
}
BENCHMARK(BM_AdjudicateCompletion)->Unit(benchmark::kMicrosecond);

void BM_ProgressSignaturesOfARound(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SuccessfulProgressSignaturesSince(ledger, kReceipts - 8));
  }
}
BENCHMARK(BM_ProgressSignaturesOfARound)->Unit(benchmark::kMicrosecond);

// What each query would pay first if it copied the list instead of reading
// it under the lock.
void BM_CopyReceipts(benchmark::State& state) {
  const Ledger* ledger = &SessionLedger();
  for (auto _ : state) benchmark::DoNotOptimize(ledger->Receipts());
}
BENCHMARK(BM_CopyReceipts)->Unit(benchmark::kMicrosecond);

void BM_RecordReceipt(benchmark::State& state) {
  std::vector<Receipt> receipts;
  for (int i = 0; i < 200; ++i) receipts.push_back(SessionReceipt(i));
  auto ledger = NewLedger();
  size_t i = 0;
  for (auto _ : state) {
    ledger->Record(receipts[i++ % receipts.size()]);
    if (ledger->Len() >= kReceipts) {
      state.PauseTiming();
      ledger->Reset();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RecordReceipt)->Unit(benchmark::kMicrosecond);

void BM_OutcomeRound(benchmark::State& state) {
  std::vector<Receipt> round;
  for (int i = 0; i < 6; ++i) round.push_back(SessionReceipt(i * 3));
  auto tracker = NewOutcomeTracker();
  for (auto _ : state) benchmark::DoNotOptimize(tracker->ScoreRound(round));
}
BENCHMARK(BM_OutcomeRound)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmar::evidence

BENCHMARK_MAIN();
