// What a turn costs besides the model: one whole round of a long
// conversation (turn set-up, request build, projection, freeze, prefix
// fingerprint, usage and transcript bookkeeping) against a model that
// answers at once, at 1k and 10k messages with 100 tool schemas. The stream
// path has its own benchmark (agent_stream_bench).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "agent/turn/agent.h"
#include "tool/registry.h"
#include "transcript/chunk.h"

namespace {

using quillmar::base::Channel;
using quillmar::transcript::Chunk;
using quillmar::transcript::Message;

namespace base = quillmar::base;
namespace event = quillmar::event;
namespace provider = quillmar::provider;
namespace tool = quillmar::tool;
namespace transcript = quillmar::transcript;
namespace turn = quillmar::agent::turn;

class SchemaTool : public tool::Tool {
 public:
  explicit SchemaTool(int index) : name_("tool_" + std::to_string(index)) {}
  std::string Description() const override { return "a tool with a small schema: " + name_; }
  base::Result<std::string> Execute(const base::Context&, std::string_view) const override {
    return std::string();
  }
  std::string Name() const override { return name_; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override {
    return R"({"type":"object","properties":{"path":{"type":"string"},"limit":{"type":"integer"}},"required":["path"]})";
  }

 private:
  std::string name_;
};

// Answers every request at once with a short text.
class InstantProvider : public provider::Provider {
 public:
  std::string Name() const override { return "instant"; }
  base::Result<Channel<Chunk>> Stream(const base::Context&, const provider::Request&) override {
    Channel<Chunk> ch(4);
    ch.Send(transcript::TextChunk("ok"));
    transcript::Usage usage;
    usage.PromptTokens = 100;
    usage.CompletionTokens = 1;
    ch.Send(transcript::UsageChunk(usage));
    ch.Send(transcript::DoneChunk());
    ch.Close();
    return ch;
  }
};

class CountingSink : public event::Sink {
 public:
  void Emit(const event::Event& ev) override { bytes += ev.Text.size(); }
  std::atomic<int64_t> bytes{0};
};

std::vector<Message> History(int64_t messages) {
  std::vector<Message> out;
  out.reserve(messages);
  Message system;
  system.Role = "system";
  system.Content = "You are a careful coding agent.";
  out.push_back(system);
  for (int64_t i = 1; out.size() < static_cast<size_t>(messages); ++i) {
    Message user;
    user.Role = "user";
    user.Origin = "user";
    user.Content = "please look at module " + std::to_string(i);
    out.push_back(user);
    Message assistant;
    assistant.Role = "assistant";
    transcript::ToolCall call;
    call.Id = "call_" + std::to_string(i);
    call.Name = "tool_1";
    call.Arguments = R"({"path":"src/module_)" + std::to_string(i) + R"(.cc"})";
    assistant.ToolCalls.push_back(call);
    out.push_back(assistant);
    Message result;
    result.Role = "tool";
    result.ToolCallId = call.Id;
    result.Name = call.Name;
    result.Content = std::string(400, 'x');
    out.push_back(result);
    Message answer;
    answer.Role = "assistant";
    answer.Content = "module " + std::to_string(i) + " looks fine";
    out.push_back(answer);
  }
  out.resize(messages);
  return out;
}

void BM_RoundOverhead(benchmark::State& state) {
  const std::vector<Message> history = History(state.range(0));
  auto registry = std::make_shared<tool::Registry>();
  for (int i = 0; i < 100; ++i) registry->Add(std::make_shared<SchemaTool>(i));
  auto session = std::make_shared<quillmar::session::Session>(history);
  auto agent = turn::Agent::Create(std::make_shared<InstantProvider>(), registry, session,
                                   std::make_shared<CountingSink>(), {});
  for (auto _ : state) {
    base::Result<void> ran = agent->Run(base::Background(), "next step");
    if (!ran) state.SkipWithError(ran.error().Message().c_str());
    state.PauseTiming();
    session->Replace(history);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RoundOverhead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);


}  // namespace

BENCHMARK_MAIN();
