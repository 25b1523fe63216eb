// Saves against every failing file operation and every power cut, and
// against a writer process killed at any moment: the last durable state
// always loads, and the next save goes through with the revision one above
// the one the metadata records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "fileutil/file_ops.h"
#include "fileutil/replace_hooks.h"
#include "session/eventlog/atomic_write_context.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/recovery/session_folder_reconcile.h"
#include "session/save/session_save.h"
#include "session/session.h"
#include "testing/fsfault/sweep.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;

Message Numbered(int i) {
  return Message{.Role = i % 2 == 0 ? "user" : "assistant",
                 .Content = "message " + std::to_string(i)};
}

// The first n messages of the one conversation every test here grows.
std::vector<Message> Conversation(int n) {
  std::vector<Message> list{Message{.Role = "system", .Content = "prompt"}};
  for (int i = 1; i < n; ++i) list.push_back(Numbered(i));
  return list;
}

int64_t MetaRevision(const std::string& path) {
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(path);
  EXPECT_TRUE(meta.has_value()) << meta.error().Message();
  return meta && meta->has_value() ? (*meta)->Revision : 0;
}

// Adds a message (the conversation's next one) to session and saves it, as
// a rewrite while an earlier rewrite is unsaved (as the session controller
// does): it must succeed with the revision one above the metadata's, and
// load back as saved.
void ExpectNextSaveGoesOneHigher(Session& session, const std::string& path) {
  const int64_t before = MetaRevision(path);
  session.Add(Numbered(static_cast<int>(session.Len())));
  base::Result<void> saved =
      session.NeedsRewriteSave() ? save::SaveRewrite(session, path) : save::Save(session, path);
  ASSERT_TRUE(saved.has_value()) << "the next save failed: " << saved.error().Message();
  EXPECT_EQ(MetaRevision(path), before + 1);
  base::Result<std::unique_ptr<Session>> reloaded = eventlog::LoadSession(path);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().Message();
  EXPECT_EQ((*reloaded)->Snapshot(), session.Snapshot());
}

// The real file system without flushes, for the steps of a sweep whose
// durability is not under test (setting up, checking, retrying): the sweeps
// run hundreds of saves.
class UnflushedFileOps final : public fileutil::ForwardingFileOps {
 public:
  int Fsync(int) override { return 0; }
  int Fdatasync(int) override { return 0; }
};

void ExpectNoDebris(const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp"))
        << "left behind: " << entry.path();
  }
}

class SaveDurabilityTest : public ::testing::Test {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  void Clear() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
  }
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }

  // A tree a power cut left holds one of the states saved from the last
  // acknowledged one on (or nothing, before the first), loads, and takes
  // the next save one revision higher.
  void ExpectAnAcknowledgedState(const CrashTree& tree,
                                 const std::vector<std::vector<Message>>& states,
                                 size_t acknowledged) {
    SCOPED_TRACE(tree.Description);
    fileutil::ScopedDefaultFileOps unflushed(unflushed_);
    testing::TempDir after;
    tree.WriteTo(after.Path().string());
    const std::string path = after.Join("sessions/s.jsonl");
    base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(path);
    if (acknowledged == 0 && !loaded && base::Is(loaded.error(), base::kErrNotExist)) return;
    ASSERT_TRUE(loaded.has_value()) << "unloadable after a power cut: " << loaded.error().Message();
    const std::vector<Message> found = (*loaded)->Snapshot();
    bool known = acknowledged == 0 && found.empty();
    for (size_t k = std::max<size_t>(acknowledged, 1); k <= states.size() && !known; ++k) {
      known = found == states[k - 1];
    }
    EXPECT_TRUE(known) << "holds " << found.size() << " messages after acknowledging state "
                       << acknowledged;
    ExpectNextSaveGoesOneHigher(**loaded, path);
  }

  UnflushedFileOps unflushed_;
  testing::TempDir dir_;
  // Saves here log their kept failures and unleased writes; the tests look
  // at files, not at the log.
  base::ScopedLogSink quiet_{std::make_shared<base::CapturedLog>(), base::LogLevel::kError};
};

TEST_F(SaveDurabilityTest, AFailedSaveLeavesTheLastStateAndTheNextSaveGoesOneHigher) {
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "rewrite");
    testing::fsfault::ForEachFault(
        [&] {
          Clear();
          fileutil::ScopedDefaultFileOps unflushed(unflushed_);
          Session first;
          first.AddBatch(Conversation(3));
          ASSERT_TRUE(save::Save(first, Path()));
        },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(Path());
          ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
          Session& session = **loaded;
          std::vector<Message> next = Conversation(5);
          if (!append) next[1].Content = "edited";
          session.Rewrite(next, append ? "" : "edit");
          base::Result<void> saved;
          {
            fileutil::ScopedDefaultFileOps faulty(ops);
            saved = append ? save::Save(session, Path()) : save::SaveRewrite(session, Path());
          }
          base::Result<std::unique_ptr<Session>> after = eventlog::LoadSession(Path());
          ASSERT_TRUE(after.has_value())
              << "unloadable after a failed save: " << after.error().Message();
          if (saved) {
            EXPECT_EQ((*after)->Snapshot(), next);
          } else {
            EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << saved.error().Message();
            EXPECT_TRUE((*after)->Snapshot() == Conversation(3) || (*after)->Snapshot() == next)
                << "holds " << (*after)->Len() << " messages";
          }
          ExpectNoDebris(dir_.Path().string());
          ExpectNextSaveGoesOneHigher(session, Path());
        });
  }
}

TEST_F(SaveDurabilityTest, APowerCutAtAnyStepOfASaveLeavesTheLastAcknowledgedState) {
  // The states the scenario saves, in order: a first save, an append, a
  // rewrite of an earlier message.
  std::vector<std::vector<Message>> states = {Conversation(3), Conversation(5), Conversation(5)};
  states[2][2].Content = "edited";
  size_t acknowledged = 0;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        acknowledged = 0;
      },
      [&](PowerCutFileOps& ops) {
        fileutil::ScopedDefaultFileOps cut(ops);
        Session session;
        session.AddBatch(states[0]);
        if (!save::Save(session, Path())) return;
        acknowledged = 1;
        session.AddBatch(std::span<const Message>(states[1]).subspan(states[0].size()));
        if (!save::Save(session, Path())) return;
        acknowledged = 2;
        session.Rewrite(states[2], "edit");
        if (!save::SaveRewrite(session, Path())) return;
        acknowledged = 3;
      },
      [&](const CrashTree& tree) { ExpectAnAcknowledgedState(tree, states, acknowledged); });
}

// A log whose last record is longer than the event index vouches for alone
// (1 MiB) is checked by a replay before the next save appends: that path
// must keep the acknowledged state under every fault and at every cut too.
// The limit is lowered so that the sweeps stay small; the path is the same.
class LongLastRecordTest : public SaveDurabilityTest {
 protected:
  LongLastRecordTest() { eventlog::detail::SetTrustedTailLimitForTesting(kLimit); }
  ~LongLastRecordTest() override { eventlog::detail::SetTrustedTailLimitForTesting(0); }

  static constexpr int64_t kLimit = 4096;
  // The states saved one after another: a first save, an append ending in
  // a record over the limit, and an append after it.
  static std::vector<std::vector<Message>> States() {
    std::vector<std::vector<Message>> states = {Conversation(2)};
    states.push_back(states.back());
    states.back().push_back(
        Message{.Role = "assistant", .Content = std::string(size_t{kLimit} + 512, 'x')});
    states.push_back(states.back());
    states.back().push_back(Numbered(3));
    return states;
  }
};

TEST_F(LongLastRecordTest, AFailedSaveAfterALongRecordLeavesTheLastState) {
  const std::vector<std::vector<Message>> states = States();
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        fileutil::ScopedDefaultFileOps unflushed(unflushed_);
        Session first;
        first.AddBatch(states[1]);
        ASSERT_TRUE(save::Save(first, Path()));
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(Path());
        ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
        Session& session = **loaded;
        session.Add(states[2].back());
        base::Result<void> saved;
        {
          fileutil::ScopedDefaultFileOps faulty(ops);
          saved = save::Save(session, Path());
        }
        base::Result<std::unique_ptr<Session>> after = eventlog::LoadSession(Path());
        ASSERT_TRUE(after.has_value())
            << "unloadable after a failed save: " << after.error().Message();
        if (saved) {
          EXPECT_EQ((*after)->Snapshot(), states[2]);
        } else {
          EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << saved.error().Message();
          EXPECT_TRUE((*after)->Snapshot() == states[1] || (*after)->Snapshot() == states[2])
              << "holds " << (*after)->Len() << " messages";
        }
        ExpectNoDebris(dir_.Path().string());
        ExpectNextSaveGoesOneHigher(session, Path());
      });
}

TEST_F(LongLastRecordTest, APowerCutAroundALongRecordLeavesTheLastAcknowledgedState) {
  const std::vector<std::vector<Message>> states = States();
  size_t acknowledged = 0;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        acknowledged = 0;
      },
      [&](PowerCutFileOps& ops) {
        fileutil::ScopedDefaultFileOps cut(ops);
        Session session;
        for (const std::vector<Message>& state : states) {
          session.AddBatch(std::span<const Message>(state).subspan(session.Len()));
          if (!save::Save(session, Path())) return;
          ++acknowledged;
        }
      },
      [&](const CrashTree& tree) { ExpectAnAcknowledgedState(tree, states, acknowledged); });
}

// ---- a writer process killed at any moment --------------------------------

constexpr const char* kWriterEnv = "QUILLMAR_SESSION_SAVE_TEST_WRITER";

// Started with kWriterEnv naming a transcript, this binary waits for "go",
// then appends a message and saves, over and over, answering each
// acknowledged save with the message count it stored.
int RunWriter(const std::string& path) {
  std::string command;
  if (!std::getline(std::cin, command) || command != "go") return 1;
  std::unique_ptr<Session> session;
  if (base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(path)) {
    session = *std::move(loaded);
  } else {
    session = std::make_unique<Session>();
    session->AddBatch(Conversation(1));
  }
  for (;;) {
    session->Add(Numbered(static_cast<int>(session->Len())));
    // Every eighth save rewrites, so that compaction and full replacement
    // are killed too.
    const bool rewrite = session->Len() % 8 == 0;
    if (rewrite) session->IncrementRewrite();
    base::Result<void> saved =
        rewrite ? save::SaveRewriteCompact(*session, path) : save::Save(*session, path);
    if (!saved) return 2;
    const std::string line = std::to_string(session->Len()) + "\n";
    if (::write(testing::kPeerReplyFd, line.data(), line.size()) !=
        static_cast<ssize_t>(line.size())) {
      return 3;
    }
  }
}

class WriterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* path = std::getenv(kWriterEnv)) _exit(RunWriter(path));
  }
};
[[maybe_unused]] ::testing::Environment* const kWriterEnvironment =
    ::testing::AddGlobalTestEnvironment(new WriterEnvironment);

TEST_F(SaveDurabilityTest, AWriterKilledMidSaveLeavesALoadableSession) {
  size_t acknowledged = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      testing::PeerProcess writer("session-save-writer", kWriterEnv, Path());
      writer.Send("go");
      // Let it acknowledge a few saves, then kill it at a moment that moves
      // from round to round.
      for (int i = 0; i < 3 + round; ++i) {
        const std::string reply = writer.Reply();
        ASSERT_FALSE(reply.empty()) << "the writer stopped saving";
        acknowledged = std::stoul(reply);
      }
      ::usleep(200 * round);
      writer.Kill();
    }
    base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(Path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    const std::vector<Message> found = (*loaded)->Snapshot();
    ASSERT_GE(found.size(), acknowledged) << "an acknowledged save was lost";
    EXPECT_EQ(found, Conversation(static_cast<int>(found.size())))
        << "the transcript is not a state the writer saved";
    ExpectNextSaveGoesOneHigher(**loaded, Path());
    // Whatever temporary file the kill left is gone after the folder's
    // reconciliation, once it has not changed for a minute.
    base::FakeClock later(std::chrono::system_clock::now() + std::chrono::minutes(2));
    ASSERT_TRUE(
        ReconcileSessionSidecars(fs::path(Path()).parent_path().string(), {.Clock = &later}));
    for (const auto& entry : fs::directory_iterator(fs::path(Path()).parent_path())) {
      EXPECT_FALSE(eventlog::IsSessionTempName(entry.path().filename().string())) << entry.path();
    }
    // The next round's writer goes on from here.
  }
}

}  // namespace
}  // namespace quillmar::session::recovery
