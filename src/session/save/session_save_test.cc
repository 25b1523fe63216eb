// Saving sessions end to end on real files: what each kind of save writes
// (event log records, checkpoint lines, revisions, indexes), what it leaves
// alone, the errors the session controller relies on, saving only when
// absent, and the persist observer's view of it all.
#include "session/save/session_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/event_log.h"
#include "session/eventlog/session_load.h"
#include "session/lease/lock_files.h"
#include "session/lease/session_write_authority.h"
#include "session/lease/session_writer.h"
#include "session/listing/display_index.h"
#include "session/persist_observer.h"
#include "session/save/save.h"
#include "session/save/snapshot_write_decision.h"
#include "testing/error_of.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"

namespace quillmar::session::save {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

std::vector<Message> Transcript(int turns) {
  std::vector<Message> list{Message{.Role = "system", .Content = "prompt"}};
  for (int i = 0; i < turns; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecordingObserver final : public SessionPersistObserver {
 public:
  bool EnqueueSessionPersist(const SessionPersistEvent& event) override {
    Events.push_back(event);
    return true;
  }
  std::vector<SessionPersistEvent> Events;
};

// A file's size and modification time, to tell whether a save touched it.
struct Stamp {
  bool Exists = false;
  int64_t Size = 0;
  int64_t ModNanos = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp StampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_size, info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec};
}

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class SessionSaveTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  std::string LogPath() const { return dir_.Join("sessions/s.events.jsonl"); }
  std::string DisplayIndexPath() const { return dir_.Join("sessions/s.display-index.json"); }
  std::string EventIndexPath() const { return dir_.Join("sessions/s.event-index.json"); }

  // The event log's records, decoded.
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::istringstream lines(ReadFile(LogPath()));
    for (std::string line; std::getline(lines, line);) {
      base::Result<nlohmann::json> record = base::ParseJson(line);
      EXPECT_TRUE(record.has_value()) << line;
      if (record) records.push_back(*record);
    }
    return records;
  }
  std::vector<Message> Checkpoint() const {
    base::Result<std::vector<Message>> read =
        eventlog::LoadSessionMessagesFromJsonl(base::Background(), Path());
    EXPECT_TRUE(read.has_value()) << read.error().Message();
    return read ? *read : std::vector<Message>{};
  }
  eventlog::BranchMeta Meta() const {
    base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(Path());
    EXPECT_TRUE(meta && meta->has_value());
    return meta && meta->has_value() ? **meta : eventlog::BranchMeta{};
  }
  std::vector<Stamp> Stamps() const {
    std::vector<Stamp> stamps;
    for (const std::string& file : {Path(), LogPath(), DisplayIndexPath(), EventIndexPath(),
                                    eventlog::BranchMetaPath(Path())}) {
      stamps.push_back(StampOf(file));
    }
    return stamps;
  }

  testing::TempDir dir_;
  // Saves here log their kept failures and unleased writes; the tests look
  // at files, not at the log.
  base::ScopedLogSink quiet_{std::make_shared<base::CapturedLog>(), base::LogLevel::kError};
};

TEST_F(SessionSaveTest, AFirstSaveWritesEveryFileAtRevisionOne) {
  Session session;
  session.AddBatch(Transcript(2));
  ASSERT_TRUE(Save(session, Path()));

  const std::vector<nlohmann::json> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["type"], "replace");
  EXPECT_EQ(records[0]["reason"], "snapshot");
  EXPECT_EQ(records[0]["revision"], 1);
  EXPECT_EQ(Checkpoint(), Transcript(2));
  const eventlog::BranchMeta meta = Meta();
  EXPECT_EQ(meta.Revision, 1);
  EXPECT_EQ(meta.ContentDigest, *ContentDigestForMessages(Transcript(2)));
  EXPECT_EQ(meta.SchemaVersion, 2) << "the listing projection was not written";
  EXPECT_EQ(meta.ListingRevision, 1);
  base::Result<listing::SessionDisplayIndex> index =
      listing::LoadSessionDisplayIndex(DisplayIndexPath());
  ASSERT_TRUE(index.has_value()) << index.error().Message();
  EXPECT_EQ(index->MessageCount, 5);
  EXPECT_EQ(index->Revision, 1);
  EXPECT_TRUE(fs::exists(EventIndexPath()));
  EXPECT_FALSE(session.HasUnsavedChanges(Path()));
}

// Appends, tool checkpoints included, add one append record and grow the
// checkpoint file in place (the same file, earlier lines untouched).
TEST_F(SessionSaveTest, AnAppendWritesOnlyTheNewMessages) {
  Session session;
  session.AddBatch(Transcript(2));
  ASSERT_TRUE(Save(session, Path()));
  const ino_t inode = InodeOf(Path());
  const bool tool_checkpoint[] = {false, true, true, false};
  for (size_t i = 0; i < std::size(tool_checkpoint); ++i) {
    SCOPED_TRACE(tool_checkpoint[i] ? "tool checkpoint " + std::to_string(i)
                                    : "save " + std::to_string(i));
    const std::string before = ReadFile(Path());
    const int64_t count = static_cast<int64_t>(session.Len());
    session.Add(Message{.Role = "user", .Content = "one more " + std::to_string(i)});
    ASSERT_TRUE(tool_checkpoint[i] ? SaveToolCheckpoint(session, Path(), false)
                                   : Save(session, Path()));
    const std::vector<nlohmann::json> records = Records();
    ASSERT_EQ(records.size(), i + 2);
    EXPECT_EQ(records.back()["type"], "append");
    EXPECT_EQ(records.back()["message_index"], count);
    EXPECT_EQ(records.back()["messages"].size(), 1u);
    EXPECT_EQ(records.back()["base_revision"], static_cast<int64_t>(i + 1));
    EXPECT_TRUE(ReadFile(Path()).starts_with(before)) << "earlier checkpoint lines were rewritten";
    EXPECT_EQ(InodeOf(Path()), inode) << "the checkpoint was replaced instead of extended";
    EXPECT_EQ(Checkpoint(), session.Snapshot());
    EXPECT_EQ(Meta().Revision, static_cast<int64_t>(i + 2));
  }
}

TEST_F(SessionSaveTest, AnUnchangedSessionIsNotWrittenAgain) {
  Session session;
  session.AddBatch(Transcript(1));
  ASSERT_TRUE(Save(session, Path()));
  const std::vector<Stamp> before = Stamps();
  ASSERT_TRUE(Save(session, Path()));
  EXPECT_EQ(Stamps(), before) << "an up-to-date save wrote a file";

  // A tool checkpoint runs the decision but finds nothing to write either.
  ASSERT_TRUE(SaveToolCheckpoint(session, Path(), false));
  EXPECT_EQ(Meta().Revision, 1);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(SessionSaveTest, ARewriteOfUnchangedContentOnlyCoversTheRewrite) {
  Session session;
  session.AddBatch(Transcript(1));
  ASSERT_TRUE(Save(session, Path()));
  session.IncrementRewrite();
  ASSERT_TRUE(session.NeedsRewriteSave());
  ASSERT_TRUE(SaveRewrite(session, Path()));
  EXPECT_FALSE(session.NeedsRewriteSave());
  EXPECT_EQ(Meta().Revision, 1);
  EXPECT_EQ(Records().size(), 1u);

  ASSERT_TRUE(SaveRewriteCompact(session, Path()));
  const std::vector<nlohmann::json> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["reason"], "rewrite-compact");
  EXPECT_EQ(records[0]["revision"], 2);
  EXPECT_EQ(Meta().Revision, 2);
  EXPECT_EQ(Checkpoint(), Transcript(1));
}

// The event index vouches only for a last record of at most 1 MiB, so each
// save after a larger one checks the log by replaying it; an intact log
// must come out of that check unchanged.
TEST_F(SessionSaveTest, SavesAfterARecordOverOneMiBLeaveAnIntactLogAlone) {
  Session session;
  session.AddBatch(Transcript(1));
  session.Add(Message{.Role = "user", .Content = std::string((1 << 20) + 10, 'x')});
  ASSERT_TRUE(Save(session, Path()));
  session.Add(Message{.Role = "assistant", .Content = "after the replace"});
  ASSERT_TRUE(Save(session, Path()));
  session.Add(Message{.Role = "user", .Content = std::string((1 << 20) + 10, 'y')});
  session.IncrementRewrite();
  ASSERT_TRUE(SaveRewriteCompact(session, Path()));
  session.Add(Message{.Role = "assistant", .Content = "after the compaction"});
  ASSERT_TRUE(Save(session, Path()));

  EXPECT_FALSE(fs::exists(lease::SessionEventDamagedPath(Path())));
  const std::vector<nlohmann::json> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["reason"], "rewrite-compact");
  EXPECT_EQ(records[1]["type"], "append");
  base::Result<eventlog::ReplayResult> replay = eventlog::ReplaySessionEventLog(LogPath());
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->Messages, session.Snapshot());
  EXPECT_FALSE(replay->Damaged);
}

TEST_F(SessionSaveTest, ASessionBoundToAWriterSavesOnlyWhileItsAuthorityHolds) {
  base::Result<std::shared_ptr<lease::SessionWriter>> writer = lease::AcquireSessionWriter(Path());
  ASSERT_TRUE(writer.has_value()) << writer.error().Message();
  Session session;
  session.AddBatch(Transcript(1));
  ASSERT_TRUE((*writer)->Bind(&session, 1));
  ASSERT_TRUE(Save(session, Path()));
  session.Add(Message{.Role = "user", .Content = "next"});
  ASSERT_TRUE(Save(session, Path()));
  EXPECT_EQ(Records().size(), 2u);
  EXPECT_EQ(Checkpoint(), session.Snapshot());

  // Releasing waits for running saves; none is left counted.
  (*writer)->Release();
  session.Add(Message{.Role = "user", .Content = "after the release"});
  EXPECT_EQ(ErrorOf(Save(session, Path())), kErrSessionWriteAuthorityStale);
  session.ClearWriteAuthority();
  EXPECT_EQ(ErrorOf(Save(session, Path())), kErrSessionWriteAuthorityMissing);
  EXPECT_EQ(Meta().Revision, 2) << "a refused save wrote";
}

TEST_F(SessionSaveTest, FilesRemovedUnderAnOpenSessionAreNotRecreatedSilently) {
  Session session;
  session.AddBatch(Transcript(1));
  ASSERT_TRUE(Save(session, Path()));
  fs::remove_all(dir_.Join("sessions"));
  session.Add(Message{.Role = "user", .Content = "still here?"});
  EXPECT_EQ(ErrorOf(Save(session, Path())), kErrSessionRemovedWhileOpen);
  EXPECT_FALSE(fs::exists(Path()));

  Session fresh;
  fresh.AddBatch(Transcript(1));
  ASSERT_TRUE(Save(fresh, Path()));
  EXPECT_EQ(Checkpoint(), Transcript(1));
}

TEST_F(SessionSaveTest, ANewerLogSchemaStopsEverySave) {
  fs::create_directories(dir_.Join("sessions"));
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), Transcript(1)));
  {
    std::ofstream log(LogPath());
    log << R"({"schema_version":2,"type":"replace","messages":[]})"
        << "\n";
  }
  const std::vector<Stamp> before = Stamps();
  Session session;
  session.AddBatch(Transcript(2));
  base::Result<void> saved = Save(session, Path());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(),
            "session event log for " + Path() + " uses schema 2; this build supports up to 1");
  EXPECT_EQ(Stamps(), before);
}

TEST_F(SessionSaveTest, ADamagedLogTailIsCutOffAndKeptAside) {
  Session session;
  session.AddBatch(Transcript(1));
  ASSERT_TRUE(Save(session, Path()));
  {
    std::ofstream log(LogPath(), std::ios::app);
    log << R"({"schema_version":1,"type":"append","message_ind)";
  }
  base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(Path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  (*loaded)->Add(Message{.Role = "user", .Content = "after the damage"});
  ASSERT_TRUE(Save(*(*loaded), Path()));
  EXPECT_TRUE(fs::exists(LogPath() + ".damaged"));

  base::Result<std::unique_ptr<Session>> reloaded = eventlog::LoadSession(Path());
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().Message();
  EXPECT_EQ((*reloaded)->Snapshot(), (*loaded)->Snapshot());
  EXPECT_EQ(Checkpoint(), (*loaded)->Snapshot());
}

// On a file system whose timestamps are coarse the checkpoint and its
// display index carry the same modification time; appends must still reach
// the checkpoint.
TEST_F(SessionSaveTest, TheCheckpointKeepsUpWithTheLogWhateverTheTimestamps) {
  Session session;
  session.AddBatch(Transcript(1));
  ASSERT_TRUE(Save(session, Path()));
  const ino_t inode = InodeOf(Path());
  for (int i = 0; i < 3; ++i) {
    const struct timespec same[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    for (const std::string& file : {Path(), DisplayIndexPath(), EventIndexPath(), LogPath()}) {
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), same, 0), 0) << file;
    }
    session.Add(Message{.Role = "user", .Content = "more " + std::to_string(i)});
    ASSERT_TRUE(Save(session, Path()));
    EXPECT_EQ(Checkpoint(), session.Snapshot()) << "the checkpoint lags after save " << i;
    EXPECT_EQ(InodeOf(Path()), inode) << "equal times closed the in-place append";
    EXPECT_EQ(Meta().Revision, 2 + i);
  }
}

TEST_F(SessionSaveTest, TheObserverLearnsWhereNewMessagesStart) {
  auto observer = std::make_shared<RecordingObserver>();
  Session session;
  session.SetPersistObserver(observer);
  session.AddBatch(Transcript(1));
  ASSERT_TRUE(Save(session, Path()));  // no display index yet
  session.Add(Message{.Role = "user", .Content = "next"});
  ASSERT_TRUE(Save(session, Path()));
  ASSERT_TRUE(SaveToolCheckpoint(session, Path(), false));  // no event
  session.Rewrite(Transcript(2), "edit");
  ASSERT_TRUE(SaveRewrite(session, Path()));

  ASSERT_EQ(observer->Events.size(), 3u);
  EXPECT_EQ(observer->Events[0].AppendFrom, -1);
  EXPECT_EQ(observer->Events[1].AppendFrom, 3);
  EXPECT_EQ(observer->Events[1].MessageCount, 4);
  EXPECT_EQ(observer->Events[1].Revision, 2);
  EXPECT_FALSE(observer->Events[1].Rewrite);
  EXPECT_EQ(observer->Events[2].AppendFrom, -1);
  EXPECT_TRUE(observer->Events[2].Rewrite);
  EXPECT_EQ(observer->Events[2].ContentDigest, *ContentDigestForMessages(Transcript(2)));
}

TEST_F(SessionSaveTest, AToolCheckpointIsAnnouncedByTheNextOrdinarySave) {
  auto observer = std::make_shared<RecordingObserver>();
  Session session;
  session.SetPersistObserver(observer);
  session.AddBatch(Transcript(1));
  ASSERT_TRUE(SaveToolCheckpoint(session, Path(), false));
  EXPECT_TRUE(observer->Events.empty());
  EXPECT_EQ(Checkpoint(), Transcript(1));
  EXPECT_NE(Meta().SchemaVersion, 2) << "a tool checkpoint wrote the listing projection";
  ASSERT_TRUE(Save(session, Path()));
  ASSERT_EQ(observer->Events.size(), 1u);
  EXPECT_EQ(Meta().SchemaVersion, 2);
  EXPECT_EQ(Meta().Revision, 1);
}

TEST_F(SessionSaveTest, SaveIfAbsentWritesOnlyWhereNoFileOfTheSessionExists) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& path)> Arrange;
    bool Writes;
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, true},
      {"only the metadata",
       [](const std::string& path) {
         ASSERT_TRUE(eventlog::BranchMetaWriter().Save(path, eventlog::BranchMeta{}));
       },
       false},
      {"an empty transcript", [](const std::string& path) { std::ofstream(path).flush(); }, false},
      {"only an event log with an unreadable header",
       [](const std::string& path) {
         std::ofstream(path.substr(0, path.size() - 6) + ".events.jsonl") << "garbage\n";
       },
       true},
      {"only a conflicts log",
       [](const std::string& path) {
         std::ofstream(path.substr(0, path.size() - 6) + ".conflicts.jsonl") << "{}\n";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_.Join("sessions"));
    fs::create_directories(dir_.Join("sessions"));
    c.Arrange(Path());
    EXPECT_EQ(SessionArtifactExists(Path()), !c.Writes);
    Session session;
    session.AddBatch(Transcript(1));
    base::Result<void> saved = SaveIfAbsent(session, Path());
    if (c.Writes) {
      ASSERT_TRUE(saved.has_value()) << saved.error().Message();
      EXPECT_EQ(Checkpoint(), Transcript(1));
    } else {
      EXPECT_EQ(ErrorOf(saved), base::kErrExist);
      EXPECT_TRUE(base::Is(saved.error(), base::kErrExist));
    }
  }
}

TEST_F(SessionSaveTest, OfTwoRacingSaveIfAbsentCallsExactlyOneWrites) {
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(dir_.Join("sessions"));
    std::atomic<int> written{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
      racers.emplace_back([&, i] {
        Session session;
        session.AddBatch(Transcript(1 + i));
        if (SaveIfAbsent(session, Path())) ++written;
      });
    }
    for (std::thread& racer : racers) racer.join();
    EXPECT_EQ(written.load(), 1) << "round " << round;
  }
}

constexpr const char* kAbsentPeerEnv = "QUILLMAR_SESSION_SAVE_IF_ABSENT_PEER";

// Started with kAbsentPeerEnv naming a transcript, this binary waits for
// "save", runs SaveIfAbsent of a one-turn session there and answers
// "saved", "exists", "leased" or the error's text.
int RunAbsentPeer(const std::string& path) {
  std::string command;
  if (!std::getline(std::cin, command) || command != "save") return 1;
  Session session;
  session.AddBatch(Transcript(1));
  base::Result<void> saved = SaveIfAbsent(session, path);
  const std::string answer = saved                                      ? "saved"
                             : base::Is(saved.error(), base::kErrExist) ? "exists"
                             : base::Is(saved.error(), lease::kErrSessionLeaseHeld)
                                 ? "leased"
                                 : saved.error().Message();
  const std::string line = answer + "\n";
  return ::write(testing::kPeerReplyFd, line.data(), line.size()) ==
                 static_cast<ssize_t>(line.size())
             ? 0
             : 2;
}

class AbsentPeerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* path = std::getenv(kAbsentPeerEnv)) _exit(RunAbsentPeer(path));
  }
};
[[maybe_unused]] ::testing::Environment* const kAbsentPeerEnvironment =
    ::testing::AddGlobalTestEnvironment(new AbsentPeerEnvironment);

TEST_F(SessionSaveTest, OfTwoProcessesSavingIfAbsentExactlyOneWrites) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(dir_.Join("sessions"));
    testing::PeerProcess first("save-if-absent", kAbsentPeerEnv, Path());
    testing::PeerProcess second("save-if-absent", kAbsentPeerEnv, Path());
    first.Send("save");
    second.Send("save");
    const std::string answers[] = {first.Reply(), second.Reply()};
    int saved = 0;
    for (const std::string& answer : answers) {
      if (answer == "saved") {
        ++saved;
      } else {
        EXPECT_TRUE(answer == "exists" || answer == "leased") << answer;
      }
    }
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(Checkpoint(), Transcript(1));
  }
}

}  // namespace
}  // namespace quillmar::session::save
