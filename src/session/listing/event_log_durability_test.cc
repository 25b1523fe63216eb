// The event log, its repair and the in-place checkpoint append against
// every failing file operation and every power cut their writers can meet:
// a failure is reported and leaves what was there readable, a record or
// line acknowledged before a cut is still there afterwards, and nothing
// half written is replayed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "fileutil/replace_hooks.h"
#include "session/content_digest.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/event_log.h"
#include "session/listing/display_index.h"
#include "session/listing/display_read_model.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;

std::vector<Message> Turns(int from, int to) {
  std::vector<Message> list;
  for (int i = from; i < to; ++i) {
    list.push_back(Message{.Role = i % 2 == 0 ? "user" : "assistant",
                           .Content = "message " + std::to_string(i)});
  }
  return list;
}

base::Sha256Digest DigestOf(std::span<const Message> messages) {
  return DigestAndSizeSessionMessages(messages).value().Digest;
}

void ExpectNoDebris(const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp"))
        << "left behind: " << entry.path();
  }
}

class EventLogDurabilityTest : public ::testing::Test {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  void Clear() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
  }
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  static std::vector<Message> Replay(const std::string& path, bool* damaged = nullptr) {
    base::Result<eventlog::ReplayResult> replay =
        eventlog::ReplaySessionEventLog(lease::SessionEventLogPath(path));
    EXPECT_TRUE(replay.has_value()) << replay.error().Message();
    if (!replay) return {};
    if (damaged != nullptr) *damaged = replay->Damaged;
    return replay->Messages;
  }

  testing::TempDir dir_;
};

TEST_F(EventLogDurabilityTest, AFailedAppendIsReportedAndNeverHalfReplayed) {
  for (bool log_exists : {true, false}) {
    SCOPED_TRACE(log_exists ? "appending to a log" : "creating the log");
    const std::vector<Message> old_list = log_exists ? Turns(0, 2) : std::vector<Message>{};
    const std::vector<Message> new_list = Turns(0, 4);
    testing::fsfault::ForEachFault(
        [&] {
          Clear();
          if (log_exists) {
            ASSERT_TRUE(eventlog::AppendSessionReplaceEvent(Path(), old_list, 0, "snapshot",
                                                            DigestOf(old_list)));
          }
        },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          const eventlog::SessionEventIo io{.Files = &ops};
          auto write = [&] {
            return log_exists
                       ? eventlog::AppendSessionAppendEvent(
                             Path(), 2, std::span(new_list).subspan(2), 1, DigestOf(new_list), io)
                       : eventlog::AppendSessionReplaceEvent(Path(), new_list, 0, "snapshot",
                                                             DigestOf(new_list), io);
          };
          base::Result<void> written = write();
          bool damaged = false;
          const std::vector<Message> read =
              fs::exists(lease::SessionEventLogPath(Path())) ? Replay(Path(), &damaged) : old_list;
          EXPECT_FALSE(damaged) << "a failed append left part of a record";
          if (written) {
            EXPECT_EQ(read, new_list);
          } else {
            EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << written.error().Message();
            EXPECT_TRUE(read == old_list || read == new_list);
          }
          ExpectNoDebris(dir_.Path().string());
          ops.Disarm();
          if (read != new_list) ASSERT_TRUE(write());
          EXPECT_EQ(Replay(Path()), new_list);
        });
  }
}

TEST_F(EventLogDurabilityTest, AcknowledgedRecordsSurviveAPowerCut) {
  int acknowledged = 0;  // messages the log was acknowledged to hold
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        acknowledged = 0;
      },
      [&](PowerCutFileOps& ops) {
        const eventlog::SessionEventIo io{.Files = &ops};
        const std::vector<Message> all = Turns(0, 5);
        auto upto = [&](int n) { return std::span(all).first(static_cast<size_t>(n)); };
        if (!eventlog::AppendSessionReplaceEvent(Path(), upto(2), 0, "snapshot", DigestOf(upto(2)),
                                                 io)) {
          return;
        }
        acknowledged = 2;
        if (!eventlog::AppendSessionAppendEvent(Path(), 2, upto(3).subspan(2), 1, DigestOf(upto(3)),
                                                io)) {
          return;
        }
        acknowledged = 3;
        if (!eventlog::CompactSessionEventLog(Path(), upto(4), 2, "compact", DigestOf(upto(4)), io))
          return;
        acknowledged = 4;
        if (!eventlog::AppendSessionAppendEvent(Path(), 4, upto(5).subspan(4), 3, DigestOf(upto(5)),
                                                io)) {
          return;
        }
        acknowledged = 5;
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        const std::string path = after.Join("sessions/s.jsonl");
        if (!fs::exists(lease::SessionEventLogPath(path))) {
          EXPECT_EQ(acknowledged, 0) << "an acknowledged log vanished";
          return;
        }
        const std::vector<Message> read = Replay(path);
        EXPECT_GE(static_cast<int>(read.size()), acknowledged);
        EXPECT_EQ(read, Turns(0, static_cast<int>(read.size()))) << "not a state a save made";
        // The next save's repair leaves a log that replays whole.
        ASSERT_TRUE(eventlog::RepairSessionEventLogTail(path));
        bool damaged = true;
        EXPECT_EQ(Replay(path, &damaged), read);
        EXPECT_FALSE(damaged);
      });
}

TEST_F(EventLogDurabilityTest, AFailedRepairLosesNoWholeRecord) {
  const std::vector<Message> good = Turns(0, 3);
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        ASSERT_TRUE(
            eventlog::AppendSessionReplaceEvent(Path(), good, 0, "snapshot", DigestOf(good)));
        dir_.WriteFile(
            "sessions/s.events.jsonl",
            testing::ReadFile(lease::SessionEventLogPath(Path())) + "{\"schema_version\":1,\"ty");
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<void> repaired = eventlog::RepairSessionEventLogTail(Path(), {.Files = &ops});
        bool damaged = false;
        EXPECT_EQ(Replay(Path(), &damaged), good);
        if (repaired) {
          EXPECT_FALSE(damaged);
        } else {
          EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << repaired.error().Message();
        }
        ops.Disarm();
        ASSERT_TRUE(eventlog::RepairSessionEventLogTail(Path(), {.Files = &ops}));
        EXPECT_EQ(Replay(Path(), &damaged), good);
        EXPECT_FALSE(damaged);
      });
}

TEST_F(EventLogDurabilityTest, ARecordAppendedAfterARepairSurvivesAPowerCut) {
  const std::vector<Message> all = Turns(0, 4);
  bool acknowledged = false;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        acknowledged = false;
        ASSERT_TRUE(eventlog::AppendSessionReplaceEvent(
            Path(), std::span(all).first(3), 0, "snapshot", DigestOf(std::span(all).first(3))));
        const std::string log = lease::SessionEventLogPath(Path());
        dir_.WriteFile("sessions/s.events.jsonl", testing::ReadFile(log) + "{\"torn\":");
      },
      [&](PowerCutFileOps& ops) {
        const eventlog::SessionEventIo io{.Files = &ops};
        if (!eventlog::RepairSessionEventLogTail(Path(), io)) return;
        acknowledged = eventlog::AppendSessionAppendEvent(Path(), 3, std::span(all).subspan(3), 1,
                                                          DigestOf(all), io)
                           .has_value();
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        const std::vector<Message> read = Replay(after.Join("sessions/s.jsonl"));
        if (acknowledged) {
          EXPECT_EQ(read, all) << "the appended record sits behind damage a power cut restored";
        } else {
          EXPECT_TRUE(read == all || read == Turns(0, 3));
        }
      });
}

TEST_F(EventLogDurabilityTest, AFailedInPlaceAppendKeepsTheCheckpointReadable) {
  const std::vector<Message> all = Turns(0, 5);
  const std::vector<Message> old_list = Turns(0, 3);
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), old_list));
        ASSERT_TRUE(RefreshSessionDisplayIndex(Path(), old_list, 2, -1, DigestOf(old_list)));
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<bool> appended = AppendSessionDisplayReadModel(Path(), all, 3, 2, ops);
        base::Result<std::vector<Message>> read =
            eventlog::LoadSessionMessagesFromJsonl(base::Background(), Path());
        ASSERT_TRUE(read.has_value()) << read.error().Message();
        if (appended) {
          EXPECT_TRUE(*appended);
          EXPECT_EQ(*read, all);
        } else {
          EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << appended.error().Message();
          EXPECT_EQ(*read, old_list) << "a failed append is cut back off";
        }
      });
}

TEST_F(EventLogDurabilityTest, AnAcknowledgedInPlaceAppendSurvivesAPowerCut) {
  const std::vector<Message> all = Turns(0, 5);
  const std::vector<Message> old_list = Turns(0, 3);
  bool acknowledged = false;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        acknowledged = false;
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), old_list));
        ASSERT_TRUE(RefreshSessionDisplayIndex(Path(), old_list, 2, -1, DigestOf(old_list)));
      },
      [&](PowerCutFileOps& ops) {
        base::Result<bool> appended = AppendSessionDisplayReadModel(Path(), all, 3, 2, ops);
        acknowledged = appended && *appended;
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        base::Result<std::vector<Message>> read = eventlog::LoadSessionMessagesFromJsonl(
            base::Background(), after.Join("sessions/s.jsonl"));
        if (acknowledged) {
          ASSERT_TRUE(read.has_value()) << read.error().Message();
          EXPECT_EQ(*read, all);
        } else if (read) {
          // A line cut short fails the read (the event log still has the
          // record); what reads is never a mixture.
          EXPECT_TRUE(*read == old_list || *read == all);
        }
      });
}

TEST_F(EventLogDurabilityTest, AFailedIndexWriteKeepsThePreviousIndex) {
  const std::vector<Message> old_list = Turns(0, 3);
  const std::vector<Message> new_list = Turns(0, 6);
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), old_list));
        ASSERT_TRUE(RefreshSessionDisplayIndex(Path(), old_list, 2, -1, DigestOf(old_list)));
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<void> written =
            RefreshSessionDisplayIndex(Path(), new_list, 3, 3, DigestOf(new_list), ops);
        base::Result<SessionDisplayIndex> index =
            LoadSessionDisplayIndex(SessionDisplayIndexPath(Path()));
        ASSERT_TRUE(index.has_value()) << index.error().Message();
        if (written) {
          EXPECT_EQ(index->MessageCount, 6);
        } else {
          EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << written.error().Message();
          EXPECT_TRUE(index->MessageCount == 3 || index->MessageCount == 6);
        }
        ExpectNoDebris(dir_.Path().string());
      });
}

}  // namespace
}  // namespace quillmar::session::listing
