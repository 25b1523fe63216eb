// Append latency of a typical turn event (plain append, and the flushed
// terminal one) and opening of an 8 MiB ledger.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "turnevent/ledger.h"

namespace quillmar::turnevent {
namespace {

using Json = nlohmann::ordered_json;

class BenchEvent : public TurnEvent {
 public:
  BenchEvent(std::string kind, std::string text) : kind_(std::move(kind)), text_(std::move(text)) {}
  void Stamp(std::string_view turn_id, uint64_t sequence, std::string_view status) override {
    turn_id_ = turn_id;
    sequence_ = sequence;
    status_ = status;
  }
  std::string KindName() const override { return kind_; }
  std::string ItemId() const override { return "item_1"; }
  std::string AttemptId() const override { return {}; }
  std::string Source() const override { return "executor"; }
  std::string Outcome() const override { return {}; }
  bool IsStreamDelta() const override { return kind_ == "text"; }
  base::Result<Json> Wire() const override {
    return Json{{"kind", kind_},     {"turnId", turn_id_},   {"seq", sequence_},
                {"status", status_}, {"source", "executor"}, {"itemId", "item_1"},
                {"text", text_}};
  }

 private:
  std::string kind_, text_, turn_id_, status_;
  uint64_t sequence_ = 0;
};

class BenchFactory : public TurnEventFactory {
 public:
  std::unique_ptr<TurnEvent> ToolResult(const DispatchedTool&, std::string_view e) const override {
    return std::make_unique<BenchEvent>("tool_result", std::string(e));
  }
  std::unique_ptr<TurnEvent> TurnDone(std::string_view e) const override {
    return std::make_unique<BenchEvent>("turn_done", std::string(e));
  }
  std::unique_ptr<TurnEvent> TurnStatus(std::string_view) const override {
    return std::make_unique<BenchEvent>("turn_status", "");
  }
};

std::string BenchDir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

const std::string kTypicalText(120, 'a');

void BM_AppendTextDelta(benchmark::State& state) {
  const std::string dir = BenchDir("quillmar-bench-append");
  BenchFactory factory;
  auto ledger = Ledger::Open(dir + "/s.jsonl", "sess", factory);
  if (!ledger || !(*ledger)->Begin()) {
    state.SkipWithError("open");
    return;
  }
  for (auto _ : state) {
    BenchEvent e("text", kTypicalText);
    auto r = (*ledger)->Append("in_progress", e);
    if (!r.Accepted) state.SkipWithError("append");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendTextDelta);

// A whole short turn: one delta and the flushed terminal event.
void BM_AppendTerminalTurn(benchmark::State& state) {
  const std::string dir = BenchDir("quillmar-bench-terminal");
  BenchFactory factory;
  auto ledger = Ledger::Open(dir + "/s.jsonl", "sess", factory);
  for (auto _ : state) {
    if (!(*ledger)->Begin()) state.SkipWithError("begin");
    BenchEvent delta("text", kTypicalText);
    BenchEvent done("turn_done", "");
    (void)(*ledger)->Append("in_progress", delta);
    if (!(*ledger)->Append("completed", done).Accepted) state.SkipWithError("append");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AppendTerminalTurn)->Unit(benchmark::kMicrosecond);

void BM_Open8MiB(benchmark::State& state) {
  const std::string dir = BenchDir("quillmar-bench-open");
  const std::string transcript = dir + "/s.jsonl";
  BenchFactory factory;
  {
    auto ledger = Ledger::Open(transcript, "sess", factory);
    const std::string text(900, 'b');
    while ((*ledger)->Metrics().FileSizeBytes < 8 * 1024 * 1024) {
      (void)(*ledger)->Begin();
      for (int i = 0; i < 63; ++i) {
        BenchEvent e("text", text);
        (void)(*ledger)->Append("in_progress", e);
      }
      BenchEvent done("turn_done", "");
      (void)(*ledger)->Append("completed", done);
    }
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir + "/s.turns.jsonl"));
  for (auto _ : state) {
    auto ledger = Ledger::Open(transcript, "sess", factory);
    if (!ledger) state.SkipWithError("open");
    benchmark::DoNotOptimize(ledger);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Open8MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmar::turnevent

BENCHMARK_MAIN();
