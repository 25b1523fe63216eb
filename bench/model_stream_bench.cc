// The three model clients reading a recorded answer stream (reasoning, text
// and a tool call in pieces, about 10,000 events): from memory, through a
// stand-in HTTP client that hands the recorded bytes over in large reads, and
// through the fake vendor over loopback with the real HTTP client. Reports
// bytes per second as the consumer receives the chunks and the CPU time of
// the whole process per event (reader, consumer and, over loopback, the fake
// vendor too). Channel benchmarks measure the hand-off between two threads.
#include <benchmark/benchmark.h>
#include <time.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "provider/anthropic/client.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/openai/client.h"
#include "provider/responses/client.h"

namespace {

using namespace quillmar;
namespace fv = provider::fakevendor;

fv::Answer RecordedAnswer() {
  fv::Answer answer;
  for (int i = 0; i < 2000; ++i)
    answer.ReasoningPieces.push_back("consider step " + std::to_string(i) + ", ");
  for (int i = 0; i < 7000; ++i) answer.TextPieces.push_back("word" + std::to_string(i % 97) + " ");
  fv::AnswerToolCall call{"call_1", "write_file", {"{\"path\":\"a.txt\",\"content\":\""}};
  for (int i = 0; i < 998; ++i) call.ArgumentPieces.push_back("line " + std::to_string(i) + "\\n");
  call.ArgumentPieces.push_back("\"}");
  answer.ToolCalls.push_back(std::move(call));
  return answer;
}

enum class Protocol { kChat, kMessages, kResponses };

std::vector<std::string> RecordedEvents(Protocol protocol) {
  fv::Answer answer = RecordedAnswer();
  switch (protocol) {
    case Protocol::kChat:
      return fv::ChatCompletionEvents(answer);
    case Protocol::kMessages:
      return fv::MessagesEvents(answer);
    case Protocol::kResponses:
      return fv::ResponsesEvents(answer);
  }
  return {};
}

// A reply body read from memory in the reader's own buffer sizes.
class MemoryBody : public http::Body {
 public:
  explicit MemoryBody(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  base::Result<size_t> Read(std::span<char> buffer) override {
    size_t n = std::min(buffer.size(), bytes_->size() - offset_);
    std::memcpy(buffer.data(), bytes_->data() + offset_, n);
    offset_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::shared_ptr<const std::string> bytes_;
  size_t offset_ = 0;
};

// Answers every request with the recorded stream.
class MemoryHttp : public http::Client {
 public:
  explicit MemoryHttp(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  base::Result<http::Response> Do(const base::Context& /*ctx*/,
                                  const http::Request& /*request*/) override {
    http::Response response;
    response.Status = 200;
    response.Headers.Add("Content-Type", "text/event-stream");
    response.Body = std::make_shared<MemoryBody>(bytes_);
    return response;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
};

base::Result<provider::ProviderPtr> MakeClient(Protocol protocol, const std::string& base_url,
                                               std::shared_ptr<http::Client> http) {
  switch (protocol) {
    case Protocol::kChat: {
      provider::Config config;
      config.Name = "bench";
      config.BaseUrl = base_url + "/v1";
      config.Model = "fake-model";
      config.ApiKey = "k";
      auto client = provider::openai::NewClient(config, {.Http = std::move(http)});
      if (!client) return base::Fail(client.error());
      return provider::ProviderPtr(*client);
    }
    case Protocol::kMessages: {
      provider::Config config;
      config.Name = "bench";
      config.BaseUrl = base_url;
      config.Model = "fake-model";
      config.ApiKey = "k";
      provider::anthropic::ClientOptions options;
      options.Http = std::move(http);
      return provider::anthropic::New(config, options);
    }
    case Protocol::kResponses: {
      provider::responses::Config config;
      config.Name = "bench";
      config.BaseUrl = base_url + "/v1";
      config.Model = "fake-model";
      config.ApiKey = "k";
      config.Mode = "stateless";
      provider::responses::ClientOptions options;
      options.Http = std::move(http);
      return provider::ProviderPtr(provider::responses::New(config, options));
    }
  }
  return base::Fail(base::New("unknown protocol"));
}

int64_t ProcessCpuNanos() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Streams the recorded answer once per iteration and reads every chunk.
void RunStreams(benchmark::State& state, provider::Provider& client, size_t bytes, size_t events,
                const std::function<void()>& before_each) {
  provider::Request request;
  request.Messages.push_back(transcript::Message{.Role = "user", .Content = "go"});
  int64_t chunks = 0;
  int64_t cpu = 0;
  for (auto _ : state) {
    if (before_each) {
      state.PauseTiming();
      before_each();
      state.ResumeTiming();
    }
    int64_t cpu_start = ProcessCpuNanos();
    auto channel = client.Stream(base::Background(), request);
    if (!channel) {
      state.SkipWithError(channel.error().Message().c_str());
      return;
    }
    transcript::ChunkType last = transcript::kChunkText;
    while (auto chunk = channel->Recv()) {
      benchmark::DoNotOptimize(chunk->Text.size());
      last = chunk->Type;
      ++chunks;
    }
    cpu += ProcessCpuNanos() - cpu_start;
    if (last != transcript::kChunkDone) {
      state.SkipWithError("the stream did not end with a done chunk");
      return;
    }
  }
  double iterations = static_cast<double>(state.iterations());
  state.counters["events"] = static_cast<double>(events);
  state.counters["chunks_per_second"] =
      benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_event"] =
      static_cast<double>(cpu) / 1000.0 / (iterations * static_cast<double>(events));
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_StreamFromMemory(benchmark::State& state) {
  auto protocol = static_cast<Protocol>(state.range(0));
  std::vector<std::string> events = RecordedEvents(protocol);
  auto bytes = std::make_shared<std::string>();
  for (const std::string& event : events) *bytes += event;
  auto client = MakeClient(protocol, "http://127.0.0.1:9", std::make_shared<MemoryHttp>(bytes));
  if (!client) {
    state.SkipWithError(client.error().Message().c_str());
    return;
  }
  RunStreams(state, **client, bytes->size(), events.size(), nullptr);
}
BENCHMARK(BM_StreamFromMemory)
    ->ArgName("protocol")
    ->Arg(static_cast<int>(Protocol::kChat))
    ->Arg(static_cast<int>(Protocol::kMessages))
    ->Arg(static_cast<int>(Protocol::kResponses))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_StreamOverLoopback(benchmark::State& state) {
  auto protocol = static_cast<Protocol>(state.range(0));
  auto server = fv::Server::Start();
  if (!server) {
    state.SkipWithError("fake vendor did not start");
    return;
  }
  std::vector<std::string> events = RecordedEvents(protocol);
  size_t bytes = 0;
  for (const std::string& event : events) bytes += event.size();
  fv::Response reply = fv::Response::Sse(events);
  auto client = MakeClient(protocol, (*server)->BaseUrl(), nullptr);
  if (!client) {
    state.SkipWithError(client.error().Message().c_str());
    return;
  }
  // The vendor's script for each stream is set up outside the measured
  // time: copying 10,000 recorded events is no part of serving them.
  const std::string path = protocol == Protocol::kChat       ? "/v1/chat/completions"
                           : protocol == Protocol::kMessages ? "/v1/messages"
                                                             : "/v1/responses";
  RunStreams(state, **client, bytes, events.size(), [&] { (*server)->Enqueue(path, reply); });
}
BENCHMARK(BM_StreamOverLoopback)
    ->ArgName("protocol")
    ->Arg(static_cast<int>(Protocol::kChat))
    ->Arg(static_cast<int>(Protocol::kMessages))
    ->Arg(static_cast<int>(Protocol::kResponses))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread sends values over an unbuffered channel, the other receives:
// one Send per value, or SendAll with batches of the given size.
void BM_ChannelHandOff(benchmark::State& state) {
  constexpr int kValues = 100'000;
  const int batch = static_cast<int>(state.range(0));
  int64_t cpu = 0;
  for (auto _ : state) {
    base::Channel<int> channel;
    int64_t cpu_start = ProcessCpuNanos();
    std::thread sender([&] {
      std::vector<int> values;
      for (int i = 0; i < kValues; ++i) {
        if (batch == 1) {
          (void)channel.Send(base::Background(), i);
          continue;
        }
        values.push_back(i);
        if (static_cast<int>(values.size()) == batch || i + 1 == kValues) {
          (void)channel.SendAll(base::Background(), values);
          values.clear();
        }
      }
      channel.Close();
    });
    int64_t sum = 0;
    while (auto value = channel.Recv(base::Background())) sum += *value;
    sender.join();
    cpu += ProcessCpuNanos() - cpu_start;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["values_per_second"] =
      benchmark::Counter(static_cast<double>(kValues) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["cpu_ns_per_value"] =
      static_cast<double>(cpu) / (static_cast<double>(state.iterations()) * kValues);
}
BENCHMARK(BM_ChannelHandOff)
    ->ArgName("batch")
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// As above with batches of 64 offered: the sender fills the next batch
// while the receiver takes the last, as the stream readers hand over reads.
void BM_ChannelOffer(benchmark::State& state) {
  constexpr int kValues = 100'000;
  constexpr size_t kBatch = 64;
  int64_t cpu = 0;
  for (auto _ : state) {
    base::Channel<int> channel;
    int64_t cpu_start = ProcessCpuNanos();
    std::thread sender([&] {
      std::vector<int> filling;
      std::vector<int> offered;
      base::Offer<int> offer;
      for (int i = 0; i < kValues; ++i) {
        filling.push_back(i);
        if (filling.size() < kBatch && i + 1 < kValues) continue;
        (void)offer.Wait();
        std::swap(filling, offered);
        filling.clear();
        (void)offer.Start(base::Background(), channel, offered);
      }
      (void)offer.Wait();
      channel.Close();
    });
    int64_t sum = 0;
    while (auto value = channel.Recv(base::Background())) sum += *value;
    sender.join();
    cpu += ProcessCpuNanos() - cpu_start;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["values_per_second"] =
      benchmark::Counter(static_cast<double>(kValues) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["cpu_ns_per_value"] =
      static_cast<double>(cpu) / (static_cast<double>(state.iterations()) * kValues);
}
BENCHMARK(BM_ChannelOffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
