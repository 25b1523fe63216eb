// The turn-event ledger against every failing file operation and every power
// cut its operations can meet: appends, the flush of a turn's end, an
// acknowledgement, compaction and closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fileutil/replace_hooks.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"
#include "turnevent/ledger.h"
#include "turnevent/testing/fake_turn_events.h"
#include "turnevent/turn_status.h"

namespace quillmar::turnevent {
namespace {

namespace fs = std::filesystem;
using fakes::FakeEvent;
using fakes::FakeFactory;
using fakes::Json;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultType;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::FileOpKind;
using testing::fsfault::PowerCutFileOps;

// One event handed to Append, as stamped.
struct Attempt {
  std::string Kind;
  std::string Status;
  Json Wire;
  bool Accepted = false;
};

// What a run of the scenario attempted and what it was told.
struct Outcome {
  std::map<uint64_t, Attempt> Attempts;    // by sequence
  std::vector<std::string> FinishedTurns;  // their terminal event was accepted
  bool AnyError = false;
};

constexpr std::string_view kSession = "sess";
// A line cut short by a crash, after the last whole one.
constexpr std::string_view kTornTail = R"({"recordType":"event","schemaVersion":2,"sess)";

// What the folder holds before each run.
enum class Start { kNewSession, kEarlierTurn, kDamagedTail };
struct StartCase {
  const char* Name;
  Start Start;
};
const StartCase kStarts[] = {
    {"new session", Start::kNewSession},
    {"earlier turn", Start::kEarlierTurn},
    {"earlier turn and a torn line", Start::kDamagedTail},
};

class LedgerDurabilityTest : public ::testing::Test {
 protected:
  // Compaction's rename is retried with waits when it fails (after a power
  // cut, every one does); the sweeps do not wait for real.
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  void Reset(Start start) {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    earlier_turn_.clear();
    earlier_records_ = 0;
    if (start == Start::kNewSession) return;
    auto ledger = Ledger::Open(Transcript(dir_), std::string(kSession), factory_);
    ASSERT_TRUE(ledger) << ledger.error().Message();
    auto turn = (*ledger)->Begin();
    ASSERT_TRUE(turn);
    FakeEvent text("text", nullptr, "earlier");
    ASSERT_TRUE((*ledger)->Append("in_progress", text).Accepted);
    FakeEvent done("turn_done");
    ASSERT_TRUE((*ledger)->Append("completed", done).Accepted);
    ASSERT_TRUE((*ledger)->AcknowledgeProjection(*turn));
    ASSERT_TRUE((*ledger)->Close());
    earlier_turn_ = *turn;
    earlier_records_ = 2;
    if (start == Start::kDamagedTail) {
      std::ofstream(LedgerFile(dir_), std::ios::app) << kTornTail;
    }
  }

  static std::string Transcript(const testing::TempDir& dir) { return dir.Join("s/s.jsonl"); }
  static std::string LedgerFile(const testing::TempDir& dir) { return dir.Join("s/s.turns.jsonl"); }

  // Two turns (the first with a tool call, acknowledged), a compaction that
  // folds the first, and closing.
  Outcome RunScenario(fileutil::FileOps& ops) {
    Outcome out;
    auto opened =
        Ledger::Open(Transcript(dir_), std::string(kSession), factory_, base::SystemClock(), ops);
    if (!opened) {
      out.AnyError = true;
      return out;
    }
    Ledger& ledger = **opened;
    auto append = [&](std::string_view status, std::string kind, Json tool = nullptr,
                      std::string text = "") {
      FakeEvent event(std::move(kind), std::move(tool), std::move(text));
      AppendResult result = ledger.Append(status, event);
      if (result.Err) out.AnyError = true;
      if (event.Sequence != 0) {
        out.Attempts[event.Sequence] =
            Attempt{event.Kind, event.Status, *event.Wire(), result.Accepted};
      }
      if (result.Accepted && IsTerminalStatus(event.Status)) {
        out.FinishedTurns.push_back(event.TurnId);
      }
    };
    auto check = [&](const base::Result<void>& result) {
      if (!result) out.AnyError = true;
    };
    const Json tool{{"id", "call_1"}, {"name", "bash"}, {"readOnly", true}};
    for (int turn = 0; turn < 2; ++turn) {
      auto id = ledger.Begin();
      if (!id) {
        out.AnyError = true;
        continue;
      }
      append("in_progress", "text", nullptr, "thinking about turn " + std::to_string(turn));
      if (turn == 0) {
        append("", "tool_dispatch", tool);
        append("", "tool_result", tool);
      }
      append("completed", "turn_done");
      if (turn == 0) check(ledger.AcknowledgeProjection(*id));
    }
    check(ledger.Compact());
    check(ledger.Close());
    return out;
  }

  // Opens the ledger in dir with the real file system and checks what the
  // outcome promised: every turn whose end was accepted (and the earlier
  // turn) has a durable terminal event; every record read is one that was
  // written, whole, or one that recovery added after them.
  void CheckReopened(const testing::TempDir& dir, const Outcome& outcome,
                     bool unflushed_may_be_lost) {
    auto opened = Ledger::Open(Transcript(dir), std::string(kSession), factory_);
    ASSERT_TRUE(opened) << "reopen: " << opened.error().Message();
    Ledger& ledger = **opened;
    auto records = ledger.EventsAfter(0);
    ASSERT_TRUE(records) << records.error().Message();
    // Up to here every record read must be the one written; after a power
    // cut only a flushed turn end promises what came before it.
    uint64_t last_promised = earlier_records_;
    for (const auto& [seq, attempt] : outcome.Attempts) {
      if (attempt.Accepted && (!unflushed_may_be_lost || IsTerminalStatus(attempt.Status))) {
        last_promised = seq;
      }
    }
    std::map<uint64_t, const Envelope*> by_seq;
    for (const Envelope& record : *records) {
      by_seq[record.Sequence] = &record;
      if (record.Sequence <= earlier_records_) continue;
      auto it = outcome.Attempts.find(record.Sequence);
      const bool written = it != outcome.Attempts.end() && record.Kind == it->second.Kind &&
                           record.Status == it->second.Status && record.Event == it->second.Wire;
      if (record.Sequence <= last_promised) {
        EXPECT_TRUE(written) << "record " << record.Sequence
                             << " is not what was written: " << record.Event.dump();
        continue;
      }
      // Later: what was written, if it arrived whole, or what recovery
      // appended when the ledger reopened.
      const bool recovery = record.Kind == "tool_result" || record.Kind == "turn_done";
      EXPECT_TRUE(written || recovery)
          << "record " << record.Sequence
          << " is neither written nor recovery: " << record.Event.dump();
    }
    auto floor = ledger.Replay(0);
    ASSERT_TRUE(floor) << floor.error().Message();
    if (!unflushed_may_be_lost) {
      for (const auto& [seq, attempt] : outcome.Attempts) {
        if (!attempt.Accepted || seq < floor->FloorSequence) continue;
        EXPECT_TRUE(by_seq.contains(seq)) << "accepted record " << seq << " is gone";
      }
    }
    std::vector<std::string> finished = outcome.FinishedTurns;
    if (!earlier_turn_.empty()) finished.push_back(earlier_turn_);
    for (const std::string& turn : finished) {
      auto acked = ledger.AcknowledgeProjection(turn);
      EXPECT_TRUE(acked) << "finished turn " << turn << ": " << acked.error().Message();
    }
    // The ledger goes on working.
    auto next = ledger.Begin();
    ASSERT_TRUE(next) << next.error().Message();
    FakeEvent done("turn_done");
    AppendResult appended = ledger.Append("completed", done);
    EXPECT_TRUE(appended.Accepted) << appended.Err.Message();
  }

  testing::TempDir dir_;
  FakeFactory factory_;
  std::string earlier_turn_;  // empty for a new session
  uint64_t earlier_records_ = 0;
};

TEST_F(LedgerDurabilityTest, EveryFailedOperationIsReportedAndTheLedgerReopensWhole) {
  for (const StartCase& start : kStarts) {
    SCOPED_TRACE(start.Name);
    testing::fsfault::ForEachFault(
        [&] { Reset(start.Start); },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          const Outcome outcome = RunScenario(ops);
          if (auto failed = ops.FailedOperation()) {
            const FaultType type = ops.Armed()->Type;
            const bool recoverable = type == FaultType::kEintr || type == FaultType::kShortWrite ||
                                     failed->Kind == FileOpKind::kRename;
            EXPECT_TRUE(outcome.AnyError || recoverable) << "no error after " << what;
          }
          for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".atomic-")) << "left behind: " << entry.path();
          }
          CheckReopened(dir_, outcome, /*unflushed_may_be_lost=*/false);
        });
  }
}

TEST_F(LedgerDurabilityTest, APowerCutKeepsEveryFinishedTurnAndNoHalfRecord) {
  for (const StartCase& start : kStarts) {
    SCOPED_TRACE(start.Name);
    Outcome outcome;
    testing::fsfault::ForEachPowerCut(
        dir_.Path().string(), [&] { Reset(start.Start); },
        [&](PowerCutFileOps& ops) { outcome = RunScenario(ops); },
        [&](const CrashTree& tree) {
          SCOPED_TRACE(tree.Description);
          if (start.Start == Start::kDamagedTail) {
            // The torn line is still in the ledger or kept in the copy.
            auto file = [&](const char* name) {
              auto it = tree.Files.find(name);
              return it == tree.Files.end() ? std::string() : it->second;
            };
            EXPECT_TRUE(file("s/s.turns.jsonl").ends_with(kTornTail) ||
                        file("s/s.turns.jsonl.damaged").find(kTornTail) != std::string::npos)
                << "the cut-off tail is lost";
          }
          testing::TempDir copy;
          tree.WriteTo(copy.Path().string());
          CheckReopened(copy, outcome, /*unflushed_may_be_lost=*/true);
        });
  }
}

}  // namespace
}  // namespace quillmar::turnevent
