#include "turnevent/ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "testing/temp_dir.h"
#include "turnevent/ledger_file.h"
#include "turnevent/testing/fake_turn_events.h"

namespace quillmar::turnevent {
namespace {

using Json = nlohmann::ordered_json;

using fakes::FakeEvent;
using fakes::FakeFactory;

Json ToolJson(const std::string& id) {
  return Json{{"id", id}, {"name", "bash"}, {"readOnly", true}};
}

class LedgerTest : public ::testing::Test {
 protected:
  std::string Transcript() const { return dir_.Join("s.jsonl"); }
  std::string LedgerFile() const { return dir_.Join("s.turns.jsonl"); }

  std::unique_ptr<Ledger> OpenLedger(const std::string& transcript) {
    auto ledger = Ledger::Open(transcript, "sess", factory_, clock_);
    EXPECT_TRUE(ledger.has_value()) << ledger.error().Message();
    return ledger ? std::move(*ledger) : nullptr;
  }
  std::unique_ptr<Ledger> OpenLedger() { return OpenLedger(Transcript()); }

  AppendResult Append(Ledger& l, std::string_view status, std::string kind = "text",
                      Json tool = nullptr, std::string text = "hi") {
    FakeEvent e(std::move(kind), std::move(tool), std::move(text));
    return l.Append(status, e);
  }

  // One whole turn of n text records ending "completed"; returns its id.
  std::string RunTurn(Ledger& l, int n, std::string text = "hi") {
    auto id = l.Begin();
    EXPECT_TRUE(id.has_value());
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(Append(l, "in_progress", "text", nullptr, text).Accepted);
    EXPECT_TRUE(Append(l, "completed", "turn_done").Accepted);
    return *id;
  }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::ReadFile(LedgerFile()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::TempDir dir_;
  FakeFactory factory_;
  base::FakeClock clock_;
};

TEST_F(LedgerTest, TurnLifecycle) {
  auto l = OpenLedger();
  EXPECT_EQ(l->ProjectionCursor(), std::make_pair(uint64_t(0), uint64_t(0)));
  // Before any turn: accepted, nothing written.
  FakeEvent early("text");
  EXPECT_TRUE(l->Append("in_progress", early).Accepted);
  EXPECT_EQ(early.Sequence, 0u);
  EXPECT_FALSE(std::filesystem::exists(LedgerFile()));

  l->SetRoutingMetadata("epoch1", "sub1");
  auto turn = l->Begin();
  ASSERT_TRUE(turn.has_value());
  auto second = l->Begin();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Message(), "turn " + *turn + " is still active");
  EXPECT_EQ(l->TurnIdForSubmission("sub1"), *turn);

  FakeEvent first("text");
  EXPECT_TRUE(l->Append("", first).Accepted);
  EXPECT_EQ(first.Status, "queued");
  EXPECT_EQ(first.Sequence, 1u);
  EXPECT_EQ(first.TurnId, *turn);
  EXPECT_TRUE(Append(*l, "in_progress").Accepted);
  auto refused = Append(*l, "queued");
  EXPECT_FALSE(refused.Accepted);
  EXPECT_EQ(refused.Err.Message(), "invalid turn status transition in_progress -> queued");
  EXPECT_EQ(l->ProjectionCursor(), std::make_pair(uint64_t(2), uint64_t(0)));
  EXPECT_TRUE(Append(*l, "completed", "turn_done").Accepted);
  EXPECT_EQ(l->ActiveTurnId(), "");
  EXPECT_EQ(l->CurrentStatus(), "completed");
  auto late = Append(*l, "in_progress");
  EXPECT_FALSE(late.Accepted);
  EXPECT_FALSE(late.Err);

  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(
      R"({"recordType":"event","schemaVersion":2,"sessionId":"sess","turnId":")"))
      << lines[0];
  EXPECT_NE(
      lines[0].find(
          R"("runtimeEpoch":"epoch1","submissionId":"sub1","source":"executor","kind":"text","status":"queued","createdAt":1700000000000,"event":{"kind":"text")"),
      std::string::npos)
      << lines[0];
  auto metrics = l->Metrics();
  EXPECT_EQ(metrics.OpenCount, 1u);
  EXPECT_EQ(metrics.SyncCount, 1u);
  EXPECT_EQ(metrics.CloseCount, 1u);
  EXPECT_EQ(metrics.StreamRecords, 2u);

  // A second turn begins at sequence 4 and the cursor shows the whole of it.
  ASSERT_TRUE(l->Begin().has_value());
  EXPECT_TRUE(Append(*l, "in_progress").Accepted);
  EXPECT_EQ(l->ProjectionCursor(), std::make_pair(uint64_t(4), uint64_t(3)));
}

TEST_F(LedgerTest, LedgerWithoutFileKeepsTheRules) {
  auto l = OpenLedger("");
  ASSERT_TRUE(l->Begin().has_value());
  EXPECT_FALSE(l->Begin().has_value());
  EXPECT_TRUE(Append(*l, "in_progress").Accepted);
  EXPECT_FALSE(Append(*l, "queued").Accepted);
  EXPECT_TRUE(Append(*l, "completed").Accepted);
  EXPECT_EQ(l->ProjectionCursor().first, 2u);
  // A pager over a ledger that retains nothing comes to an end.
  auto view = l->Replay(0);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->Events.empty());
  EXPECT_FALSE(view->HasMore);
  EXPECT_TRUE(l->AcknowledgeProjection("x").has_value());
  EXPECT_TRUE(l->Close().has_value());
}

TEST_F(LedgerTest, RestartClosesOrphanedToolsAndTurn) {
  {
    auto l = OpenLedger();
    ASSERT_TRUE(l->Begin().has_value());
    EXPECT_TRUE(Append(*l, "in_progress", "tool_dispatch", ToolJson("A")).Accepted);
    EXPECT_TRUE(Append(*l, "in_progress", "tool_dispatch", ToolJson("B")).Accepted);
    EXPECT_TRUE(Append(*l, "in_progress", "tool_result", ToolJson("A")).Accepted);
    // The process dies here: no Close.
  }
  auto l = OpenLedger();
  EXPECT_EQ(l->ActiveTurnId(), "");
  EXPECT_EQ(l->CurrentStatus(), "interrupted");
  auto records = l->EventsAfter(3);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].Kind, "tool_result");
  EXPECT_EQ((*records)[0].Event["tool"]["id"], "B");
  EXPECT_EQ((*records)[0].Event["err"], "interrupted: runtime restarted before the tool completed");
  EXPECT_EQ((*records)[0].Status, "in_progress");
  EXPECT_EQ((*records)[1].Kind, "turn_done");
  EXPECT_EQ((*records)[1].Status, "interrupted");
  EXPECT_EQ((*records)[1].Event["err"],
            "runtime restarted before the turn reached a terminal event");

  // A ledger whose last turn ended appends nothing at the next restart.
  const auto before = testing::ReadFile(LedgerFile());
  l.reset();
  l = OpenLedger();
  EXPECT_EQ(testing::ReadFile(LedgerFile()), before);
}

// A random source that fails until told otherwise.
class BrokenRandom final : public base::RandomSource {
 public:
  base::Result<void> Fill(void* buffer, std::size_t size) override {
    if (broken) return base::Failf("no entropy");
    return base::SystemRandomSource().Fill(buffer, size);
  }
  std::atomic<bool> broken{true};
};

// Without turn ids no turn starts: Begin and the Open that must finish an
// older session's turn return the source's error, and nothing is written.
TEST_F(LedgerTest, FailingRandomSourceStartsNoTurn) {
  BrokenRandom random;
  auto opened =
      Ledger::Open(Transcript(), "sess", factory_, clock_, fileutil::DefaultFileOps(), random);
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  Ledger& l = **opened;
  auto begun = l.Begin();
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().Message(), "new turn id: no entropy");
  EXPECT_EQ(l.CurrentStatus(), "");
  EXPECT_FALSE(std::filesystem::exists(LedgerFile()));
  random.broken = false;
  const std::string turn = RunTurn(l, 1);
  EXPECT_TRUE(turn.starts_with("turn_")) << turn;
  EXPECT_EQ(l.CurrentStatus(), "completed");

  dir_.WriteFile("old.jsonl", "{\"role\":\"user\"}\n");
  random.broken = true;
  auto legacy = Ledger::Open(dir_.Join("old.jsonl"), "sess", factory_, clock_,
                             fileutil::DefaultFileOps(), random);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().Message(), "new turn id: no entropy");
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("old.turns.jsonl")));
}

TEST_F(LedgerTest, LegacyFiles) {
  // A transcript without a ledger starts with one finished turn.
  dir_.WriteFile("s.jsonl", "{\"role\":\"user\"}\n");
  {
    auto l = OpenLedger();
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(l->ProjectionCursor().first, 1u);
    EXPECT_EQ(l->CurrentStatus(), "completed");
  }
  // An empty transcript writes nothing.
  dir_.WriteFile("e.jsonl", "");
  OpenLedger(dir_.Join("e.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("e.turns.jsonl")));

  // A schema-1 turn left open is finished in schema 1; the next turn is schema 2.
  Envelope legacy{.SchemaVersion = 1,
                  .SessionId = "sess",
                  .TurnId = "turn_old",
                  .Sequence = 1,
                  .Kind = "text",
                  .Status = "in_progress",
                  .CreatedAt = 5};
  dir_.WriteFile("s.turns.jsonl", *EncodeEnvelope(legacy) + "\n");
  auto l = OpenLedger();
  RunTurn(*l, 1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].starts_with(R"({"schemaVersion":1,)")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with(R"({"recordType":"event","schemaVersion":2,)")) << lines[2];
}

TEST_F(LedgerTest, WriteFailurePoisonsTheLedger) {
  std::filesystem::create_directory(dir_.Join("sub"));
  auto l = OpenLedger(dir_.Join("sub/s.jsonl"));
  ASSERT_NE(l, nullptr);
  // The folder turns into a file after opening: the first write cannot open.
  std::filesystem::remove(dir_.Join("sub"));
  dir_.WriteFile("sub", "a file where a folder is needed");
  ASSERT_TRUE(l->Begin().has_value());
  auto failed = Append(*l, "in_progress");
  EXPECT_FALSE(failed.Accepted);
  EXPECT_TRUE(base::Is(failed.Err, kErrLedgerUnavailable));
  EXPECT_TRUE(failed.Err.Message().starts_with("turn event ledger unavailable: open "))
      << failed.Err.Message();
  auto again = Append(*l, "in_progress");
  EXPECT_EQ(again.Err.Message(), failed.Err.Message());
  EXPECT_FALSE(l->Begin().has_value());
  EXPECT_FALSE(l->Replay(0).has_value());
  EXPECT_EQ(l->Metrics().WriteFailures, 1u);
}

TEST_F(LedgerTest, ReplayPages) {
  auto l = OpenLedger();
  auto empty = l->Replay(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(
      *EncodeReplayView(*empty),
      R"({"events":[],"floorSeq":1,"latestSeq":0,"nextAfterSeq":0,"hasMore":false,"resetRequired":false})");

  RunTurn(*l, 599);  // 600 records
  auto page = l->Replay(0);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Events.size(), 512u);
  EXPECT_TRUE(page->HasMore);
  EXPECT_EQ(page->NextAfterSequence, 512u);
  EXPECT_FALSE(page->ResetRequired);

  auto at_latest = l->Replay(600);
  EXPECT_TRUE(at_latest->Events.empty());
  EXPECT_FALSE(at_latest->HasMore);
  auto beyond = l->Replay(900);
  EXPECT_TRUE(beyond->ResetRequired);
  EXPECT_EQ(beyond->Events.front().Sequence, 1u);

  // A pager always ends, and sees every record once.
  uint64_t cursor = 0, seen = 0;
  for (int pages = 0;; ++pages) {
    ASSERT_LT(pages, 10);
    auto v = l->Replay(cursor);
    ASSERT_TRUE(v.has_value());
    seen += v->Events.size();
    cursor = v->NextAfterSequence;
    if (!v->HasMore) break;
  }
  EXPECT_EQ(seen, 600u);
  EXPECT_EQ(l->Metrics().ReplayResets, 1u);

  // Big records: a page stays below 2 MiB unless one record alone is larger.
  auto big = OpenLedger(dir_.Join("big.jsonl"));
  RunTurn(*big, 3, std::string(900 * 1024, 'x'));
  auto first = big->Replay(0);
  EXPECT_EQ(first->Events.size(), 2u);
  EXPECT_TRUE(first->HasMore);
  auto huge = OpenLedger(dir_.Join("huge.jsonl"));
  RunTurn(*huge, 1, std::string(3 * 1024 * 1024, 'y'));
  EXPECT_EQ(huge->Replay(0)->Events.size(), 1u);
}

TEST_F(LedgerTest, AcknowledgementsAndPending) {
  auto l = OpenLedger();
  auto first = RunTurn(*l, 1);
  ASSERT_TRUE(l->Begin().has_value());
  EXPECT_TRUE(Append(*l, "in_progress").Accepted);
  auto open = l->ActiveTurnId();
  auto err = l->AcknowledgeProjection(open);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Message(), "turn " + open + " has no durable terminal event");

  auto pending = l->PendingProjections();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].TurnId, first);
  EXPECT_EQ(pending[0].Status, "completed");
  EXPECT_EQ(pending[0].Events.size(), 2u);
  EXPECT_EQ(l->Metrics().UnconfirmedTurns, 1);

  const size_t before = Lines().size();
  ASSERT_TRUE(l->AcknowledgeProjection(first).has_value());
  ASSERT_TRUE(l->AcknowledgeProjection(first).has_value());
  EXPECT_EQ(Lines().size(), before + 1);
  EXPECT_TRUE(l->PendingProjections().empty());

  l->ObserveProjectionRetry();
  l->DrainMetrics();
  auto drained = l->Metrics();
  EXPECT_EQ(drained.ProjectionRetries, 0u);
  EXPECT_EQ(drained.BytesWritten, 0u);
  EXPECT_EQ(drained.FileSizeBytes, int64_t(testing::ReadFile(LedgerFile()).size()));
}

TEST_F(LedgerTest, CompactionAtCloseAndOnRequest) {
  const std::string text(1000, 'z');
  struct Case {
    const char* Name;
    int Records;
    bool CloseCompacts;
  };
  const Case cases[] = {{"300 kB file", 290, true}, {"200 kB file", 190, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string transcript = dir_.Join(std::string(c.Name) + ".jsonl");
    const std::string file = LedgerPathFor(transcript);
    auto l = OpenLedger(transcript);
    auto turn = RunTurn(*l, c.Records, text);
    ASSERT_TRUE(l->AcknowledgeProjection(turn).has_value());
    ASSERT_TRUE(l->Close().has_value());
    auto after_close = ReadLedgerFile(file, file + ".damaged");
    ASSERT_TRUE(after_close.has_value());
    EXPECT_EQ(after_close->CompactedThrough, c.CloseCompacts ? uint64_t(c.Records + 1) : 0u);
    if (!c.CloseCompacts) {
      ASSERT_TRUE(l->Compact().has_value());
      EXPECT_EQ(ReadLedgerFile(file, file + ".damaged")->CompactedThrough, uint64_t(c.Records + 1));
    }
    auto view = l->Replay(0);
    EXPECT_TRUE(view->Events.empty());
    EXPECT_EQ(view->FloorSequence, uint64_t(c.Records + 2));
    EXPECT_TRUE(view->ResetRequired);
    // Sequences go on across compaction, also after reopening.
    l.reset();
    l = OpenLedger(transcript);
    RunTurn(*l, 0);
    auto records = l->EventsAfter(0);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].Sequence, uint64_t(c.Records + 2));
  }
}

TEST_F(LedgerTest, CompactionKeepsEverythingFromTheFirstUnacknowledgedTurn) {
  auto l = OpenLedger();
  auto t1 = RunTurn(*l, 1);  // 1..2
  auto t2 = RunTurn(*l, 1);  // 3..4
  auto t3 = RunTurn(*l, 1);  // 5..6
  ASSERT_TRUE(l->AcknowledgeProjection(t1).has_value());
  ASSERT_TRUE(l->AcknowledgeProjection(t3).has_value());
  ASSERT_TRUE(l->Begin().has_value());
  ASSERT_TRUE(l->Compact().has_value());  // a turn is open: nothing happens
  EXPECT_EQ(l->Metrics().Compactions, 0u);
  ASSERT_TRUE(Append(*l, "completed", "turn_done").Accepted);  // 7

  ASSERT_TRUE(l->Compact().has_value());
  const auto compacted = testing::ReadFile(LedgerFile());
  ASSERT_TRUE(l->Compact().has_value());  // nothing more to fold
  EXPECT_EQ(testing::ReadFile(LedgerFile()), compacted);
  EXPECT_EQ(l->Metrics().Compactions, 1u);

  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u + 5u + 1u);
  EXPECT_NE(lines[0].find(
                R"("compactedThroughSeq":2,"projectionCommittedThroughSeq":2,"lastTurnId":")" + t1),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines.back().find(R"("turnId":")" + t3 + R"(","terminalSeq":6)"), std::string::npos);

  // Reading the compacted file back gives the state the ledger held.
  auto held = l->EventsAfter(0);
  auto pending = l->PendingProjections();
  l.reset();
  auto reopened = OpenLedger();
  EXPECT_EQ(*reopened->EventsAfter(0), *held);
  ASSERT_EQ(reopened->PendingProjections().size(), pending.size());
  EXPECT_EQ(reopened->PendingProjections()[0].TurnId, t2);
  auto view = reopened->Replay(1);
  EXPECT_TRUE(view->ResetRequired);
  EXPECT_EQ(view->FloorSequence, 3u);
  EXPECT_FALSE(reopened->Replay(2)->ResetRequired);
}

TEST_F(LedgerTest, FailedRewriteKeepsTheOldFile) {
  auto l = OpenLedger();
  auto turn = RunTurn(*l, 2);
  ASSERT_TRUE(l->AcknowledgeProjection(turn).has_value());
  const auto before = testing::ReadFile(LedgerFile());
  // The rewrite cannot replace a non-empty folder standing at the ledger's
  // name; the real file waits aside meanwhile.
  const std::string aside = LedgerFile() + ".aside";
  std::filesystem::rename(LedgerFile(), aside);
  dir_.WriteFile("s.turns.jsonl/occupied", "x");
  auto compacted = l->Compact();
  std::filesystem::remove_all(LedgerFile());
  std::filesystem::rename(aside, LedgerFile());
  ASSERT_FALSE(compacted.has_value());
  EXPECT_TRUE(compacted.error().Message().starts_with("compact turn event ledger: "))
      << compacted.error().Message();
  EXPECT_EQ(testing::ReadFile(LedgerFile()), before);
  EXPECT_EQ(l->Metrics().CompactionFailures, 1u);
  EXPECT_EQ(l->EventsAfter(0)->size(), 3u);
  EXPECT_FALSE(l->Replay(0)->ResetRequired);
  RunTurn(*l, 0);  // appending goes on in the old file
  EXPECT_EQ(Lines().size(), 5u);
}

// A process killed at any moment of appending or compacting leaves a ledger
// that opens, keeps every completed turn and closes the open one.
TEST_F(LedgerTest, KilledWriterLeavesALedgerThatOpens) {
  for (const bool compacting : {false, true}) {
    SCOPED_TRACE(compacting ? "compacting" : "appending");
    std::filesystem::remove(LedgerFile());
    for (int round = 0; round < 3; ++round) {
      // The child reports its first completed turn on this pipe, so that a
      // child stuck from the start (this process has threads) cannot pass.
      base::Result<base::PipeEnds> progress = base::OpenPipe();
      ASSERT_TRUE(progress.has_value());
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        progress->Read.Reset();
        auto opened = Ledger::Open(Transcript(), "sess", factory_, base::SystemClock());
        if (!opened) ::_exit(2);
        auto& l = **opened;
        l.SetCompactionThresholds(1, 1);
        for (;;) {
          auto id = l.Begin();
          if (!id) ::_exit(3);
          for (int i = 0; i < 20; ++i) {
            FakeEvent e("text", nullptr, std::string(200, 'k'));
            if (!l.Append("in_progress", e).Accepted) ::_exit(4);
          }
          FakeEvent done("turn_done");
          if (!l.Append("completed", done).Accepted) ::_exit(5);
          if (compacting && !l.AcknowledgeProjection(*id)) ::_exit(6);
          if (progress->Write.Valid()) {
            if (::write(progress->Write.Get(), "!", 1) != 1) ::_exit(7);
            progress->Write.Reset();
          }
        }
      }
      progress->Write.Reset();
      struct pollfd reported = {.fd = progress->Read.Get(), .events = POLLIN, .revents = 0};
      char done_one = 0;
      EXPECT_TRUE(::poll(&reported, 1, 30'000) == 1 &&
                  ::read(progress->Read.Get(), &done_one, 1) == 1)
          << "the child completed no turn";
      progress->Read.Reset();
      ::usleep(30'000 + round * 20'000);
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
      EXPECT_GT(std::filesystem::file_size(LedgerFile()), 0u) << "the child wrote nothing";
      auto l = OpenLedger();
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->ActiveTurnId(), "");
      auto records = l->EventsAfter(0);
      ASSERT_TRUE(records.has_value());
      // The next run appends and reads back cleanly.
      RunTurn(*l, 1);
      l.reset();
      auto reread = ReadLedgerFile(LedgerFile(), LedgerFile() + ".damaged");
      ASSERT_TRUE(reread.has_value()) << reread.error().Message();
      EXPECT_FALSE(reread->TornTail);
    }
  }
}

}  // namespace
}  // namespace quillmar::turnevent
