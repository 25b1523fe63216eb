// Listing a folder of 1,000 sessions: the directory entries, a few file
// examinations and the small metadata file per session, never a transcript.
// Measured with fresh listing projections and with every projection stale
// (rows then also check that the session has content).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/time_format.h"
#include "session/eventlog/branch_meta.h"
#include "session/listing/listing_projection.h"
#include "session/listing/session_listing.h"

namespace quillmar::session {
namespace {

namespace fs = std::filesystem;

// A folder of sessions, removed when the benchmark ends.
class SessionFolder {
 public:
  SessionFolder(int sessions, bool stale) {
    path_ = fs::temp_directory_path() /
            ("quillmar-listing-bench-" + std::to_string(::getpid()) + (stale ? "-stale" : ""));
    fs::create_directories(path_);
    const std::string digest(64, 'a');
    for (int i = 0; i < sessions; ++i) {
      const std::string stem = (path_ / ("20260101-000000." + std::to_string(100000000 + i) +
                                         "-session " + std::to_string(i)))
                                   .string();
      std::ofstream(stem + ".jsonl") << std::string(4096, 'x') << '\n';
      std::ofstream(stem + ".events.jsonl") << std::string(8192, 'y') << '\n';
      eventlog::BranchMeta meta{
          .Id = fs::path(stem).filename().string(),
          .CreatedAt = base::WallTime(std::chrono::seconds(1'800'000'000 + i)),
          .UpdatedAt = base::WallTime(std::chrono::seconds(1'800'000'000 + 2 * i)),
          .Scope = "project",
          .WorkspaceRoot = "/home/user/project",
          .Model = "model",
          .Revision = 7,
          .ContentDigest = digest};
      listing::WriteListingProjection(meta, "How do I make the listing of sessions fast?", 12);
      if (stale) meta.SchemaVersion = 0;
      std::ofstream(stem + ".jsonl.meta") << eventlog::EncodeBranchMeta(meta).value_or("");
    }
  }
  ~SessionFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

void BM_ListSessions(benchmark::State& state) {
  const SessionFolder folder(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    base::Result<std::vector<listing::SessionOrderInfo>> order =
        listing::ListSessionOrderWithRecoveryPreferenceResolver(folder.Path(), nullptr);
    if (!order) {
      state.SkipWithError("listing failed");
      break;
    }
    std::vector<listing::SessionInfo> rows = listing::SessionInfosFromOrder(*order);
    if (rows.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("a session is missing");
      break;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListSessions)
    ->ArgNames({"sessions", "stale"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmar::session

BENCHMARK_MAIN();
