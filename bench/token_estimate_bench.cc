// The local token estimate over a long session: a 10,000-message transcript
// of real shapes (prompts, answers with reasoning, tool calls with JSON
// arguments, long tool results), estimated whole, again unchanged, after one
// appended message and after an edit near the end (the session's own work
// for the change is not timed).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/compaction/estimate.h"
#include "session/session.h"

namespace {

using quillmar::agent::compaction::EstimateMessagesTokens;
using quillmar::agent::compaction::IncrementalTokenEstimator;
using quillmar::session::Session;
using quillmar::transcript::Message;
using quillmar::transcript::ToolCall;

constexpr int kMessages = 10'000;

std::vector<Message> Transcript() {
  std::vector<Message> list = {Message{.Role = "system", .Content = std::string(6000, 's')}};
  for (int i = 0; list.size() < kMessages; ++i) {
    const std::string n = std::to_string(i);
    list.push_back(
        Message{.Role = "user",
                .Content = "Please look at src/module_" + n + ".cc and fix the failing test " + n});
    list.push_back(Message{
        .Role = "assistant",
        .Content = "Reading the file first.",
        .ReasoningContent = "The test fails because the parser drops the last token; check " + n,
        .ToolCalls = {
            ToolCall{.Id = "call_" + n,
                     .Name = "read_file",
                     .Arguments = R"({"path":"src/module_)" + n + R"(.cc","limit":400})"}}});
    std::string body;
    for (int line = 0; line < 40; ++line) {
      body += "  " + std::to_string(line) + "\tint value_" + n + " = compute(\"ünïcode\", " +
              std::to_string(line) + ");\n";
    }
    list.push_back(
        Message{.Role = "tool", .Content = body, .ToolCallId = "call_" + n, .Name = "read_file"});
    list.push_back(Message{.Role = "assistant",
                           .Content = "Fixed: the loop now keeps the last "
                                      "token. 你好，测试通过了。"});
  }
  list.resize(kMessages);
  return list;
}

void BM_EstimateWhole(benchmark::State& state) {
  const std::vector<Message> list = Transcript();
  for (auto _ : state) benchmark::DoNotOptimize(EstimateMessagesTokens(list));
}
BENCHMARK(BM_EstimateWhole)->Unit(benchmark::kMillisecond);

void BM_IncrementalUnchanged(benchmark::State& state) {
  Session session(Transcript());
  IncrementalTokenEstimator estimator;
  benchmark::DoNotOptimize(estimator.Estimate(session.SharedSnapshotWithVersion().Messages));
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimator.Estimate(session.SharedSnapshotWithVersion().Messages));
  }
}
BENCHMARK(BM_IncrementalUnchanged)->Unit(benchmark::kMicrosecond);

void BM_IncrementalAppend(benchmark::State& state) {
  Session session(Transcript());
  IncrementalTokenEstimator estimator;
  benchmark::DoNotOptimize(estimator.Estimate(session.SharedSnapshotWithVersion().Messages));
  const Message next{.Role = "user", .Content = "and one more question about the parser"};
  for (auto _ : state) {
    state.PauseTiming();
    session.Add(next);
    state.ResumeTiming();
    benchmark::DoNotOptimize(estimator.Estimate(session.SharedSnapshotWithVersion().Messages));
  }
}
BENCHMARK(BM_IncrementalAppend)->Unit(benchmark::kMicrosecond);

void BM_IncrementalEditNearEnd(benchmark::State& state) {
  Session session(Transcript());
  IncrementalTokenEstimator estimator;
  benchmark::DoNotOptimize(estimator.Estimate(session.SharedSnapshotWithVersion().Messages));
  std::vector<Message> edited = session.Snapshot();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    edited[edited.size() - 3].Content = "rewritten " + std::to_string(++round);
    session.Rewrite(edited, "edit");
    state.ResumeTiming();
    benchmark::DoNotOptimize(estimator.Estimate(session.SharedSnapshotWithVersion().Messages));
  }
}
BENCHMARK(BM_IncrementalEditNearEnd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
