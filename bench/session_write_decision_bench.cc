// Cost of a save's write decision for one appended message on a long
// session: through the writer's own record of its last save (no transcript
// read), and by loading the stored session back and comparing. The writer's
// record is timed with the snapshot and the saved baseline sharing the
// session's list, as a save takes and records them, and with lists of their
// own, as after an edit that made the session copy its list.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_writer.h"
#include "session/save/snapshot_write_decision.h"
#include "session/session.h"

namespace quillmar::session {
namespace {

// A fresh session folder, removed with the benchmark state.
class BenchDir {
 public:
  BenchDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("quillmar-decision-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<Message> Conversation(int64_t count) {
  std::vector<Message> list;
  list.push_back(Message{.Role = "system", .Content = std::string(2000, 's')});
  for (int64_t i = 1; i < count; ++i) {
    list.push_back(
        Message{.Role = i % 2 == 1 ? "user" : "assistant",
                .Content = "message " + std::to_string(i) + " " + std::string(400, 'x')});
  }
  return list;
}

// A session of count messages stored as its bound writer's last save.
struct StoredSession {
  BenchDir dir;
  std::string path = dir.File("2026-01-01T00-00-00.5-chat.jsonl");
  std::shared_ptr<lease::SessionLease> lease;
  Session session;
  save::EventIndexState index;
  save::SnapshotWriteSources sources;

  bool Make(int64_t count, bool shared) {
    const std::vector<Message> messages = Conversation(count);
    const base::Sha256Digest digest = DigestAndSizeSessionMessages(messages)->Digest;
    if (!eventlog::WriteSessionMessages(base::Background(), path, messages)) return false;
    eventlog::BranchMetaWriter meta;
    base::Result<int64_t> revision =
        eventlog::RecordSessionContentRevision(meta, path, 0, 0, digest);
    if (!revision) return false;
    std::ofstream(lease::SessionEventLogPath(path)) << std::string(4096, ' ') << "\n";
    base::Result<std::shared_ptr<lease::SessionLease>> taken = lease::TryAcquireSessionLease(path);
    if (!taken) return false;
    lease = *taken;
    session.AddBatch(messages);
    if (!lease->Writer()->Bind(&session, 1)) return false;
    session.SetPersistedBaseline(
        BaselineUpdate{.Path = path,
                       .Version = session.TranscriptVersion(),
                       .Revision = *revision,
                       .RevisionKnown = true,
                       .SaveVerified = true,
                       .Digest = digest,
                       .Messages = shared ? session.SharedSnapshotWithVersion().Messages
                                          : SharedMessages(messages)});
    index = save::EventIndexState{.LogSize = lease::SessionEventLogSize(path),
                                  .Revision = *revision,
                                  .ContentDigest = base::HexEncode(digest)};
    sources.LoadUnlocked = [](std::string_view p) { return eventlog::LoadSessionUnlocked(p); };
    sources.ReadEventIndex = [this](std::string_view) -> base::Result<save::EventIndexState> {
      return index;
    };
    session.Add(Message{.Role = "user", .Content = "one more"});
    return true;
  }
};

void RunDecision(benchmark::State& state, bool fast) {
  const bool shared = state.range(1) == 1;
  StoredSession stored;
  if (!stored.Make(state.range(0), shared)) {
    state.SkipWithError("setup failed");
    return;
  }
  const SharedMessages snapshot = shared ? stored.session.SharedSnapshotWithVersion().Messages
                                         : SharedMessages(stored.session.Snapshot());
  const save::SnapshotToWrite to_write{.Messages = snapshot,
                                       .Version = stored.session.TranscriptVersion(),
                                       .Digest = DigestAndSizeSessionMessages(snapshot)->Digest};
  for (auto _ : state) {
    base::Result<save::SnapshotWriteDecision> decision =
        fast ? save::ClassifySnapshotWrite(stored.session, stored.path, to_write, stored.sources)
             : save::CheckSnapshotWrite(stored.session, stored.path, to_write, stored.sources,
                                        base::SystemClock());
    if (!decision || !decision->AppendOnly) state.SkipWithError("not an append");
  }
}

void BM_WriteDecisionFromWriterRecord(benchmark::State& state) { RunDecision(state, true); }
BENCHMARK(BM_WriteDecisionFromWriterRecord)
    ->ArgNames({"messages", "shared"})
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_WriteDecisionFromStoredFile(benchmark::State& state) { RunDecision(state, false); }
BENCHMARK(BM_WriteDecisionFromStoredFile)
    ->ArgNames({"messages", "shared"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmar::session

BENCHMARK_MAIN();
