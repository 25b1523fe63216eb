// Preparing a long transcript for a request: projection and provider-mode
// normalisation run for every model call and every conversation
// fingerprint, so the common case (nothing to change) must cost a scan.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "provider/transcript_projection.h"
#include "transcript/transcript_normalize.h"

namespace {

using quillmar::transcript::Message;
using quillmar::transcript::ToolCall;

// Turns of a user prompt, an assistant message with two tool calls, their
// results and an answer.
std::vector<Message> Transcript(int turns, bool interrupted_last) {
  std::vector<Message> out;
  for (int t = 0; t < turns; ++t) {
    Message user;
    user.Role = "user";
    user.Content = "please look at file " + std::to_string(t);
    out.push_back(user);
    Message assistant;
    assistant.Role = "assistant";
    for (int k = 0; k < 2; ++k) {
      ToolCall call;
      call.Id = "call_" + std::to_string(t) + "_" + std::to_string(k);
      call.Name = k == 0 ? "read_file" : "grep";
      call.Arguments = R"({"path":"src/module_)" + std::to_string(t) +
                       R"(.cc","pattern":"TODO","context":{"before":2,"after":2}})";
      assistant.ToolCalls.push_back(call);
    }
    out.push_back(assistant);
    const bool last = t == turns - 1;
    if (last && interrupted_last) break;
    for (const ToolCall& call : assistant.ToolCalls) {
      Message result;
      result.Role = "tool";
      result.ToolCallId = call.Id;
      result.Name = call.Name;
      result.Content = std::string(400, 'x');
      out.push_back(result);
    }
    Message answer;
    answer.Role = "assistant";
    answer.Content = "done with " + std::to_string(t);
    out.push_back(answer);
  }
  return out;
}

void BM_ProjectUnchanged(benchmark::State& state) {
  const std::vector<Message> messages = Transcript(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    auto out = quillmar::provider::ProjectMessages(messages, false, false);
    benchmark::DoNotOptimize(out.Get().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_ProjectUnchanged)->Arg(1000);

void BM_NormalizeUnchanged(benchmark::State& state) {
  const std::vector<Message> messages = Transcript(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    auto out = quillmar::transcript::NormalizeMessages(messages);
    benchmark::DoNotOptimize(out.Get().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_NormalizeUnchanged)->Arg(1000);

// An interrupted last turn: the whole list is rebuilt with placeholders.
void BM_NormalizeRepair(benchmark::State& state) {
  const std::vector<Message> messages = Transcript(static_cast<int>(state.range(0)), true);
  for (auto _ : state) {
    auto out = quillmar::transcript::NormalizeMessages(messages);
    benchmark::DoNotOptimize(out.Get().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(messages.size()));
}
BENCHMARK(BM_NormalizeRepair)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
