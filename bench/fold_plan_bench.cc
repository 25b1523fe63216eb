// Fold planning over long histories, from 10k to 100k visible messages
// (user turns, tool rounds and answers): the time per plan should grow with
// the length of the history, not with its square.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/compaction/fold_plan.h"

namespace quillmar::agent::compaction {
namespace {

using transcript::Message;

std::vector<Message> History(int64_t count) {
  std::vector<Message> messages = {Message{.Role = "system", .Content = "You are a coding agent."}};
  int64_t turn = 0;
  while (static_cast<int64_t>(messages.size()) < count) {
    ++turn;
    messages.push_back(Message{.Role = "user", .Content = "Please look at file " +
                                                          std::to_string(turn) + " and fix it.",
                               .CreatedAt = turn});
    Message calls{.Role = "assistant"};
    calls.ToolCalls.push_back(transcript::ToolCall{
        .Id = "c" + std::to_string(turn), .Name = "read_file",
        .Arguments = "{\"path\":\"src/f" + std::to_string(turn) + ".cc\"}"});
    messages.push_back(std::move(calls));
    messages.push_back(Message{.Role = "tool", .Content = std::string(400, 'x'),
                               .ToolCallId = "c" + std::to_string(turn)});
    messages.push_back(Message{.Role = "assistant", .Content = std::string(120, 'a')});
  }
  messages.resize(static_cast<size_t>(count));
  return messages;
}

void BM_PlanFoldRegion(benchmark::State& state) {
  const std::vector<Message> messages = History(state.range(0));
  FoldPlanInputs in{.Budget = BudgetInputs{.ContextWindow = 200'000}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlanFoldRegion(messages, in, /*force=*/true));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlanFoldRegion)->Arg(10'000)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Complexity();

}  // namespace
}  // namespace quillmar::agent::compaction

BENCHMARK_MAIN();
