// The chat client's stream reader on a recorded stream of 10,000 deltas
// (text, reasoning and a tool call in pieces) served by the fake vendor over
// loopback: chunks and bytes per second as the consumer receives them.
#include <benchmark/benchmark.h>

#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/openai/client.h"

namespace {

using namespace quillmar;
namespace fv = provider::fakevendor;

std::vector<std::string> RecordedStream() {
  fv::Answer answer;
  for (int i = 0; i < 2000; ++i)
    answer.ReasoningPieces.push_back("consider step " + std::to_string(i) + ", ");
  for (int i = 0; i < 7000; ++i) answer.TextPieces.push_back("word" + std::to_string(i % 97) + " ");
  fv::AnswerToolCall call{"call_1", "write_file", {"{\"path\":\"a.txt\",\"content\":\""}};
  for (int i = 0; i < 998; ++i) call.ArgumentPieces.push_back("line " + std::to_string(i) + "\\n");
  call.ArgumentPieces.push_back("\"}");
  answer.ToolCalls.push_back(std::move(call));
  return fv::ChatCompletionEvents(answer);
}

void BM_ChatStreamReader(benchmark::State& state) {
  auto server = fv::Server::Start();
  if (!server) {
    state.SkipWithError("fake vendor did not start");
    return;
  }
  std::vector<std::string> events = RecordedStream();
  size_t bytes = 0;
  for (const std::string& event : events) bytes += event.size();
  provider::Config config;
  config.Name = "bench";
  config.BaseUrl = (*server)->BaseUrl() + "/v1";
  config.Model = "fake-model";
  config.ApiKey = "k";
  auto client = provider::openai::NewClient(config);
  provider::Request request;
  request.Messages.push_back(transcript::Message{.Role = "user", .Content = "go"});
  int64_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (*server)->Enqueue("/v1/chat/completions", fv::Response::Sse(events));
    state.ResumeTiming();
    auto channel = (*client)->Stream(base::Background(), request);
    if (!channel) {
      state.SkipWithError(channel.error().Message().c_str());
      return;
    }
    while (auto chunk = channel->Recv()) {
      benchmark::DoNotOptimize(chunk->Text.size());
      ++chunks;
    }
  }
  state.counters["deltas"] = static_cast<double>(events.size());
  state.counters["chunks_per_second"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ChatStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
