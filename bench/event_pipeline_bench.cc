// Events per second through the chain a session's streamed answer takes to a
// front end: coalescer -> serialising sink -> wire form (ToWire and its JSON
// line), over a recorded-style stream of 10,000 small text deltas.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "event/coalescer.h"
#include "event/sync_sink.h"
#include "eventwire/to_wire.h"
#include "eventwire/wire_json.h"

namespace quillmar {
namespace {

constexpr int kDeltas = 10'000;

// A model's streamed answer: mostly one to a few tokens per piece, some
// multi-byte text, from one source. Deterministic so runs compare.
const std::vector<event::Event>& RecordedStream() {
  static const std::vector<event::Event> stream = [] {
    static const char* const kTokens[] = {
        "The", " file", " `src/", "main", ".cc`", " defines", " a", " function", " that",
        " reads", " the", " configuration", ",", " then", "\n", "- ", "checks", " 你好",
        "世界", " the", " <tag>", " & ", "values", ".", "\n\n", "```cpp\n", "int", " x",
        " =", " 42", ";\n", "```"};
    constexpr size_t kTokenCount = sizeof(kTokens) / sizeof(kTokens[0]);
    std::vector<event::Event> events;
    events.reserve(kDeltas);
    uint32_t state = 12345;
    for (int i = 0; i < kDeltas; ++i) {
      state = state * 1103515245u + 12345u;  // fixed LCG: the same stream every run
      event::Event e;
      e.Kind = i < 500 ? event::Kind::kReasoning : event::Kind::kText;
      e.Source = "executor";
      e.Text = kTokens[(state >> 16) % kTokenCount];
      if ((state >> 8) % 4 == 0) e.Text += kTokens[(state >> 4) % kTokenCount];
      events.push_back(std::move(e));
    }
    return events;
  }();
  return stream;
}

// The front end's end of the chain: one JSON line per event.
class WireWriter : public event::Sink {
 public:
  void Emit(const event::Event& e) override {
    base::Result<std::string> line = eventwire::MarshalEvent(eventwire::ToWire(e));
    if (line) {
      bytes_ += line->size() + 1;
      ++lines_;
    }
  }
  uint64_t bytes() const { return bytes_; }
  uint64_t lines() const { return lines_; }

 private:
  uint64_t bytes_ = 0;
  uint64_t lines_ = 0;
};

// window_us: the coalescer's window in microseconds (16000 is the session
// controller's; 0 merges nothing, so every delta reaches the wire form).
void BM_CoalescerSyncWire(benchmark::State& state) {
  const std::vector<event::Event>& stream = RecordedStream();
  const auto window = std::chrono::microseconds(state.range(0));
  uint64_t lines = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto writer = std::make_shared<WireWriter>();
    {
      std::shared_ptr<event::Sink> chain =
          event::Coalesce(event::Sync(writer), window, base::SystemClock());
      for (const event::Event& e : stream) chain->Emit(e);
    }  // destroying the chain delivers what it still holds
    lines += writer->lines();
    bytes += writer->bytes();
  }
  state.SetItemsProcessed(state.iterations() * kDeltas);
  state.counters["wire_lines_per_run"] =
      benchmark::Counter(static_cast<double>(lines) / static_cast<double>(state.iterations()));
  state.counters["wire_bytes_per_run"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CoalescerSyncWire)->Arg(16'000)->Arg(0)->Unit(benchmark::kMillisecond);

// The wire form alone, for comparison: every delta converted and encoded.
void BM_WireOnly(benchmark::State& state) {
  const std::vector<event::Event>& stream = RecordedStream();
  for (auto _ : state) {
    WireWriter writer;
    for (const event::Event& e : stream) writer.Emit(e);
    benchmark::DoNotOptimize(writer.bytes());
  }
  state.SetItemsProcessed(state.iterations() * kDeltas);
}
BENCHMARK(BM_WireOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmar
