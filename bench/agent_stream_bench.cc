// Throughput of the stream path: 1 MB of answer text arriving as 4-byte
// deltas from a provider's reader task, read by StreamWithFrozen and sent
// through the session's sink chain (coalescer -> serialising sink -> the
// plain-text printer writing to a discarding stream). The reader hands the
// chunks over in batches, as the model clients do per network read.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "agent/stream/stream.h"
#include "agent/textsink/text_sink.h"
#include "event/coalescer.h"
#include "event/sync_sink.h"

namespace quillmar {
namespace {

constexpr size_t kTotalBytes = size_t{1} << 20;
constexpr size_t kDeltaBytes = 4;
constexpr size_t kChunksPerRead = 256;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_StreamTextThroughSinkChain(benchmark::State& state) {
  NullBuffer null_buffer;
  std::ostream out(&null_buffer);
  for (auto _ : state) {
    state.PauseTiming();
    auto printer = agent::textsink::NewTextSink(out, nullptr, 80, false);
    std::shared_ptr<event::Sink> chain = event::Coalesce(
        event::Sync(std::shared_ptr<event::Sink>(std::move(printer))), event::kCoalesceWindow);
    // Argument 2 pre-fills a buffered stream: the consumer's cost alone.
    const bool prefilled = state.range(0) == 2;
    base::Channel<transcript::Chunk> chunks(prefilled ? kTotalBytes / kDeltaBytes + 1 : 0);
    if (prefilled) {
      for (size_t sent = 0; sent < kTotalBytes; sent += kDeltaBytes) {
        chunks.Send(transcript::TextChunk("abcd"));
      }
      chunks.Close();
    }
    std::thread reader([&] {
      if (prefilled) return;
      std::vector<transcript::Chunk> batch;
      batch.reserve(kChunksPerRead);
      for (size_t sent = 0; sent < kTotalBytes; sent += kDeltaBytes) {
        batch.push_back(transcript::TextChunk("abcd"));
        if (batch.size() == kChunksPerRead) {
          (void)chunks.SendAll(base::Context(), batch);
          batch.clear();
        }
      }
      if (!batch.empty()) (void)chunks.SendAll(base::Context(), batch);
      chunks.Close();
    });
    agent::stream::StreamServices services;
    services.OpenStream = [&](const base::Context&, const provider::Request&)
        -> base::Result<base::Channel<transcript::Chunk>> { return chunks; };
    state.ResumeTiming();
    const agent::stream::StreamResult result = agent::stream::StreamWithFrozen(
        base::Context(), {1, "sa-1-0"}, state.range(0) != 0 ? chain.get() : nullptr, services);
    reader.join();
    chain.reset();  // delivers what the coalescer still holds
    if (result.Text.size() != kTotalBytes) state.SkipWithError("text lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}
// Argument 0 reads the stream without any sink: the cost of the stream
// itself; 1 adds the sink chain; 2 is the chain over a stream filled in
// advance, without the hand-over between the reader's task and the turn's.
BENCHMARK(BM_StreamTextThroughSinkChain)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmar

BENCHMARK_MAIN();
