// Cost of opening and growing a long session: loading a 10,000-message
// transcript (text, tool calls and tool results of a few KB, as a coding
// session holds them) from its event log or its checkpoint, and saving one
// more message: through the writers of the append path alone (event-log
// record, in-place checkpoint append, event index, display index) and
// through the whole save pipeline, with the bytes written and the flushes
// counted through the file-operation seam.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "fileutil/file_ops.h"
#include "session/content_digest.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/event_index.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/lease/session_writer.h"
#include "session/listing/display_index.h"
#include "session/listing/display_read_model.h"
#include "session/save/session_save.h"

namespace quillmar::session {
namespace {

constexpr int kMessages = 10'000;

// Words of varying length, so that the text compresses and escapes like
// prose and code rather than like one repeated byte.
std::string Text(std::mt19937& pick, size_t bytes) {
  static const char* const kWords[] = {
      "the", "session",    "file",  "int",   "return",      "{",    "}",
      "if",  "value",      "error", "const", "std::string", "path", "=",
      "==",  "\"quoted\"", "\\n",   "<tag>", "for",         "test"};
  std::string out;
  while (out.size() < bytes) {
    out += kWords[pick() % (sizeof(kWords) / sizeof(kWords[0]))];
    out.push_back(pick() % 9 == 0 ? '\n' : ' ');
  }
  return out;
}

// Turns of a coding session: a prompt, an assistant message with reasoning
// and a tool call, the tool's result, and an answer.
std::vector<Message> CodingSession(int count, int seed = 1) {
  std::mt19937 pick(seed);
  std::vector<Message> list;
  list.push_back(Message{.Role = "system", .Content = Text(pick, 4000)});
  int call = 0;
  while (static_cast<int>(list.size()) < count) {
    const int phase = static_cast<int>(list.size() - 1) % 4;
    Message m;
    m.CreatedAt = 1'700'000'000'000 + static_cast<int64_t>(list.size());
    switch (phase) {
      case 0:
        m.Role = "user";
        m.Content = Text(pick, 200 + pick() % 600);
        break;
      case 1: {
        m.Role = "assistant";
        m.Content = Text(pick, 300 + pick() % 700);
        m.ReasoningContent = Text(pick, 500 + pick() % 1000);
        transcript::ToolCall tc;
        tc.Id = "call_" + std::to_string(++call);
        tc.Name = "read_file";
        tc.Arguments = "{\"path\":\"src/session/file_" + std::to_string(call) +
                       ".cc\",\"offset\":1,\"limit\":400}";
        m.ToolCalls.push_back(std::move(tc));
        break;
      }
      case 2:
        m.Role = "tool";
        m.ToolCallId = "call_" + std::to_string(call);
        m.Name = "read_file";
        m.Content = Text(pick, 2000 + pick() % 4000);
        break;
      default:
        m.Role = "assistant";
        m.Content = Text(pick, 400 + pick() % 1200);
        break;
    }
    list.push_back(std::move(m));
  }
  return list;
}

base::Sha256Digest DigestOf(std::span<const Message> messages) {
  return DigestAndSizeSessionMessages(messages).value().Digest;
}

// A session folder laid out as saves leave it: a log compacted at 9,900
// messages followed by one append record per later message, the
// checkpoint, and both indexes.
class SessionFixture {
 public:
  SessionFixture() {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("quillmar-session-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "s.jsonl").string();
    messages_ = CodingSession(kMessages);
    const std::span<const Message> all(messages_);
    const size_t compacted = kMessages - 100;
    ok_ = eventlog::CompactSessionEventLog(path_, all.first(compacted), 0, "compact",
                                           DigestOf(all.first(compacted)))
              .has_value();
    for (size_t i = compacted; i < all.size() && ok_; ++i) {
      ok_ = eventlog::AppendSessionAppendEvent(path_, static_cast<int64_t>(i), all.subspan(i, 1),
                                               static_cast<int64_t>(i - compacted + 1),
                                               DigestOf(all.first(i + 1)))
                .has_value();
    }
    revision_ = 101;
    ok_ = ok_ && eventlog::WriteSessionMessages(base::Background(), path_, messages_).has_value() &&
          eventlog::WriteSessionEventIndexContext(base::Background(), path_, kMessages, revision_,
                                                  DigestOf(messages_))
              .has_value() &&
          listing::RefreshSessionDisplayIndex(path_, messages_, revision_, -1, DigestOf(messages_))
              .has_value();
  }
  ~SessionFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool Ok() const { return ok_; }
  const std::string& Path() const { return path_; }
  std::vector<Message>& Messages() { return messages_; }
  int64_t& Revision() { return revision_; }
  int64_t TranscriptBytes() const {
    return static_cast<int64_t>(std::filesystem::file_size(path_));
  }

 private:
  static inline std::atomic<int> counter_{0};
  std::filesystem::path dir_;
  std::string path_;
  std::vector<Message> messages_;
  int64_t revision_ = 0;
  bool ok_ = false;
};

// Counts what a writer asks of the file system.
class CountingFileOps : public fileutil::ForwardingFileOps {
 public:
  ssize_t Write(int fd, const void* data, size_t size) override {
    const ssize_t n = inner_.Write(fd, data, size);
    if (n > 0) bytes_ += n;
    return n;
  }
  int Fsync(int fd) override {
    ++fsyncs_;
    return inner_.Fsync(fd);
  }
  int Fdatasync(int fd) override {
    ++fsyncs_;
    return inner_.Fdatasync(fd);
  }
  int64_t Bytes() const { return bytes_; }
  int64_t Fsyncs() const { return fsyncs_; }

 private:
  int64_t bytes_ = 0;
  int64_t fsyncs_ = 0;
};

void BM_LoadSession(benchmark::State& state) {
  SessionFixture fixture;
  if (!fixture.Ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  if (state.range(0) == 0) std::filesystem::remove(lease::SessionEventLogPath(fixture.Path()));
  for (auto _ : state) {
    base::Result<std::unique_ptr<Session>> session = eventlog::LoadSession(fixture.Path());
    if (!session || (*session)->Len() != kMessages) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(session);
    // Freeing the session is no part of loading it.
    state.PauseTiming();
    if (session) session->reset();
    state.ResumeTiming();
  }
  state.counters["transcript_MB"] = static_cast<double>(fixture.TranscriptBytes()) / 1e6;
}
BENCHMARK(BM_LoadSession)->ArgName("from_log")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One appended message through the writers a save runs on the append path.
void BM_AppendOneMessage(benchmark::State& state) {
  SessionFixture fixture;
  if (!fixture.Ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  CountingFileOps ops;
  const eventlog::SessionEventIo io{.Files = &ops};
  std::vector<Message>& messages = fixture.Messages();
  int64_t& revision = fixture.Revision();
  std::mt19937 pick(7);
  int64_t saves = 0;
  for (auto _ : state) {
    const int64_t previous = static_cast<int64_t>(messages.size());
    messages.push_back(Message{.Role = "user", .Content = Text(pick, 400)});
    const std::span<const Message> all(messages);
    // The digest of the whole transcript is the save pipeline's step; it is
    // measured here only where asked for.
    if (state.range(0) == 0) state.PauseTiming();
    base::Result<DigestAndSize> sum = DigestAndSizeSessionMessages(all);
    if (state.range(0) == 0) state.ResumeTiming();
    if (!sum) {
      state.SkipWithError("digest failed");
      break;
    }
    bool ok = eventlog::AppendSessionAppendEvent(fixture.Path(), previous, all.subspan(previous),
                                                 revision, sum->Digest, io)
                  .has_value();
    base::Result<bool> appended =
        listing::AppendSessionDisplayReadModel(fixture.Path(), all, previous, revision, ops);
    ok = ok && appended && *appended;
    ++revision;
    ok = ok &&
         eventlog::WriteSessionEventIndexContext(base::Background(), fixture.Path(), previous + 1,
                                                 revision, sum->Digest, io)
             .has_value() &&
         listing::RefreshSessionDisplayIndex(fixture.Path(), all, revision, previous, sum->Digest,
                                             ops)
             .has_value();
    if (!ok) {
      state.SkipWithError("append failed");
      break;
    }
    ++saves;
  }
  if (saves > 0) {
    state.counters["bytes_written"] = static_cast<double>(ops.Bytes()) / static_cast<double>(saves);
    state.counters["fsyncs"] = static_cast<double>(ops.Fsyncs()) / static_cast<double>(saves);
  }
}
BENCHMARK(BM_AppendOneMessage)
    ->ArgName("with_digest")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// One appended message saved through the whole save pipeline (write
// decision, event log, checkpoint, metadata, both indexes, listing), every
// file operation counted through the process-wide file-operation seam.
// leased: the session saves under its own lease, as a running session does
// (the write decision trusts its writer's record of the files); otherwise
// every save reads the stored session back to decide.
void BM_SaveOneMessage(benchmark::State& state) {
  SessionFixture fixture;
  if (!fixture.Ok()) {
    state.SkipWithError("set-up failed");
    return;
  }
  base::Result<std::unique_ptr<Session>> session = eventlog::LoadSession(fixture.Path());
  if (!session) {
    state.SkipWithError("load failed");
    return;
  }
  std::shared_ptr<lease::SessionWriter> writer;
  if (state.range(0) == 1) {
    base::Result<std::shared_ptr<lease::SessionWriter>> acquired =
        lease::AcquireSessionWriter(fixture.Path());
    if (!acquired || !(*acquired)->Bind(session->get(), 1)) {
      state.SkipWithError("lease failed");
      return;
    }
    writer = *std::move(acquired);
  }
  std::mt19937 pick(11);
  // The first save after a load checks the disk; the ones measured are the
  // steady state of a running session.
  (*session)->Add(Message{.Role = "user", .Content = Text(pick, 400)});
  if (!save::Save(*(*session), fixture.Path())) {
    state.SkipWithError("first save failed");
    return;
  }
  CountingFileOps ops;
  fileutil::ScopedDefaultFileOps counted(ops);
  int64_t saves = 0;
  for (auto _ : state) {
    (*session)->Add(Message{.Role = "assistant", .Content = Text(pick, 400)});
    if (!save::Save(*(*session), fixture.Path())) {
      state.SkipWithError("save failed");
      break;
    }
    ++saves;
  }
  if (saves > 0) {
    state.counters["bytes_written"] = static_cast<double>(ops.Bytes()) / static_cast<double>(saves);
    state.counters["fsyncs"] = static_cast<double>(ops.Fsyncs()) / static_cast<double>(saves);
  }
}
BENCHMARK(BM_SaveOneMessage)->ArgName("leased")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmar::session

BENCHMARK_MAIN();
