// The save pipeline's own rules, with the steps other parts of the store own
// replaced by a recording double: which case a decision leads to, the order
// of the writes, which failures fail a save and which are only logged, and
// what the persist observer is told. The checkpoint and the metadata are
// real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/log.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/lease/lock_files.h"
#include "session/persist_observer.h"
#include "session/save/save.h"
#include "testing/temp_dir.h"

namespace quillmar::session::save {
namespace {

std::vector<Message> Transcript(int turns) {
  std::vector<Message> list{Message{.Role = "system", .Content = "prompt"}};
  for (int i = 0; i < turns; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

// Records each step as "name" or "name:detail" and fails the steps named in
// Fail with an error of the step's name.
class RecordingSteps final : public SaveSteps {
 public:
  std::vector<std::string> Calls;
  std::map<std::string, base::Error> Fail;
  SnapshotWriteDecision Decision;
  eventlog::SessionEventLogProbe Log{.Usable = true};
  // The log state after a tail repair, when it changes it.
  std::optional<eventlog::SessionEventLogProbe> LogAfterRepair;
  bool AppendInPlace = true;
  std::optional<int64_t> DisplayCount;
  bool Finished = false;

  base::Result<void> Step(const std::string& name, const std::string& detail = "") {
    Calls.push_back(detail.empty() ? name : name + ":" + detail);
    if (auto it = Fail.find(name); it != Fail.end()) return base::Fail(it->second);
    return {};
  }

  base::Result<std::function<void()>> RequireWriteAuthorityForSave(Session&,
                                                                   std::string_view) override {
    if (base::Result<void> r = Step("authority"); !r) return base::Fail(r.error());
    Finished = false;
    return std::function<void()>([this] { Finished = true; });
  }
  void ObserveUnleasedSessionWrite(std::string_view, SaveMode) override {}
  base::Result<void> HealEmptyCheckpointFromWal(std::string_view) override { return Step("heal"); }
  base::Result<eventlog::SessionEventLogProbe> ProbeEventLog(std::string_view) override {
    if (base::Result<void> r = Step("probe"); !r) return base::Fail(r.error());
    return Log;
  }
  base::Result<void> RepairEventLogTail(std::string_view) override {
    base::Result<void> r = Step("repair");
    if (r && LogAfterRepair) Log = *LogAfterRepair;
    return r;
  }
  base::Result<SnapshotWriteDecision> ClassifySnapshotWriteForCommit(
      Session&, std::string_view, std::span<const Message>, uint64_t, bool rewrite, SaveMode,
      const base::Sha256Digest&) override {
    if (base::Result<void> r = Step("classify", rewrite ? "rewrite" : ""); !r) {
      return base::Fail(r.error());
    }
    return Decision;
  }
  base::Result<void> AppendAppendEvent(std::string_view, int64_t index,
                                       std::span<const Message> messages, int64_t base,
                                       const base::Sha256Digest&) override {
    return Step("append-event", std::to_string(index) + "+" + std::to_string(messages.size()) +
                                    "@" + std::to_string(base));
  }
  base::Result<void> AppendReplaceEvent(std::string_view, std::span<const Message>, int64_t base,
                                        std::string_view reason,
                                        const base::Sha256Digest&) override {
    return Step("replace-event", std::string(reason) + "@" + std::to_string(base));
  }
  base::Result<void> CompactEventLog(std::string_view, std::span<const Message>, int64_t base,
                                     std::string_view reason, const base::Sha256Digest&) override {
    return Step("compact", std::string(reason) + "@" + std::to_string(base));
  }
  base::Result<void> WriteEventIndex(std::string_view, std::span<const Message>, int64_t revision,
                                     const base::Sha256Digest&) override {
    return Step("event-index", std::to_string(revision));
  }
  base::Result<bool> AppendDisplayReadModel(std::string_view path,
                                            std::span<const Message> messages, int64_t from,
                                            int64_t) override {
    if (base::Result<void> r = Step("display-append", std::to_string(from)); !r) {
      return base::Fail(r.error());
    }
    if (!AppendInPlace) return false;
    // What an in-place append leaves.
    if (base::Result<void> r =
            eventlog::WriteSessionMessages(base::Background(), std::string(path), messages);
        !r) {
      return base::Fail(r.error());
    }
    return true;
  }
  base::Result<void> RefreshDisplayIndex(std::string_view, std::span<const Message>,
                                         int64_t revision, int64_t previous,
                                         const base::Sha256Digest&) override {
    return Step("display-index", std::to_string(revision) + "/" + std::to_string(previous));
  }
  std::optional<int64_t> DisplayIndexMessageCount(std::string_view) override {
    return DisplayCount;
  }
  void PersistListingProjection(std::string_view, const SessionPreview&, int64_t revision,
                                std::string_view) override {
    (void)Step("listing", std::to_string(revision));
  }
  base::Result<std::function<void()>> TryAcquireSessionLease(std::string_view) override {
    return std::function<void()>([] {});
  }
};

class RecordingObserver final : public SessionPersistObserver {
 public:
  bool EnqueueSessionPersist(const SessionPersistEvent& event) override {
    Events.push_back(event);
    return true;
  }
  std::vector<SessionPersistEvent> Events;
};

class SavePipelineTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }

  base::Result<void> SaveAs(SaveMode mode) {
    steps_.Calls.clear();
    return detail::SaveObserved(session_, Path(), mode, steps_);
  }
  std::vector<Message> Checkpoint() const {
    base::Result<std::vector<Message>> read =
        eventlog::LoadSessionMessagesFromJsonl(base::Background(), Path());
    EXPECT_TRUE(read.has_value()) << read.error().Message();
    return read ? *read : std::vector<Message>{};
  }
  int64_t MetaRevision() const {
    base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(Path());
    return meta && meta->has_value() ? (*meta)->Revision : -1;
  }

  testing::TempDir dir_;
  Session session_;
  RecordingSteps steps_;
  std::shared_ptr<base::CapturedLog> log_ = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink log_sink_{log_};
};

TEST_F(SavePipelineTest, AFirstSaveWritesLogCheckpointRevisionIndexesThenListing) {
  session_.AddBatch(Transcript(2));
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));
  const std::vector<std::string> want = {"authority",
                                         "heal",
                                         "probe",
                                         "classify",
                                         "replace-event:snapshot@0",
                                         "event-index:1",
                                         "display-index:1/-1",
                                         "listing:1"};
  EXPECT_EQ(steps_.Calls, want);
  EXPECT_TRUE(steps_.Finished) << "the authority's save was never ended";
  EXPECT_EQ(Checkpoint(), Transcript(2));
  EXPECT_EQ(MetaRevision(), 1);
  std::optional<PersistedState> state = session_.PersistedStateFor(Path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Revision, 1);
  EXPECT_EQ(state->DigestHex, *ContentDigestForMessages(Transcript(2)));
  EXPECT_FALSE(session_.HasUnsavedChanges(Path()));
}

// Which event-log record a decision leads to, by mode, decision and the
// log's size (the compaction threshold is max(4 x transcript, 256 KiB)).
TEST_F(SavePipelineTest, TheDecisionAndTheLogSizeChooseTheRecord) {
  struct Case {
    const char* Name;
    SaveMode Mode;
    SnapshotWriteDecision Decision;
    int64_t LogSize;
    bool Usable;
    std::vector<std::string> Writes;  // calls after "classify"
    // Bytes of one more message, to move the compaction threshold.
    size_t Padding = 0;
  };
  const SnapshotWriteDecision append{.BaseRevision = 4, .AppendOnly = true, .AppendFrom = 3};
  const SnapshotWriteDecision replace{.BaseRevision = 4};
  const SnapshotWriteDecision repair{.BaseRevision = 4, .Repair = true};
  const Case cases[] = {
      {"append",
       SaveMode::kSnapshot,
       append,
       1000,
       true,
       {"append-event:3+2@4", "display-append:3", "event-index:5", "display-index:5/3",
        "listing:5"}},
      {"append to an empty log starts it with the whole transcript",
       SaveMode::kSnapshot,
       append,
       0,
       true,
       {"replace-event:snapshot@4", "display-append:3", "event-index:5", "display-index:5/3",
        "listing:5"}},
      {"append to an outgrown log compacts it",
       SaveMode::kSnapshot,
       append,
       300000,
       true,
       {"compact:compact@4", "event-index:5", "display-index:5/-1", "listing:5"}},
      {"append with an unusable log rewrites the checkpoint only",
       SaveMode::kSnapshot,
       append,
       0,
       false,
       {"display-index:5/-1", "listing:5"}},
      {"rewrite-compact never appends",
       SaveMode::kRewriteCompact,
       append,
       1000,
       true,
       {"compact:rewrite-compact@4", "event-index:5", "display-index:5/-1", "listing:5"}},
      {"replace",
       SaveMode::kSnapshot,
       replace,
       1000,
       true,
       {"replace-event:snapshot@4", "event-index:5", "display-index:5/-1", "listing:5"}},
      {"rewrite",
       SaveMode::kRewrite,
       replace,
       1000,
       true,
       {"replace-event:rewrite@4", "event-index:5", "display-index:5/-1", "listing:5"}},
      {"replace of an outgrown log compacts",
       SaveMode::kRewrite,
       replace,
       300000,
       true,
       {"compact:rewrite@4", "event-index:5", "display-index:5/-1", "listing:5"}},
      {"repair always compacts",
       SaveMode::kSnapshot,
       repair,
       1000,
       true,
       {"compact:repair@4", "event-index:5", "display-index:5/-1", "listing:5"}},
      {"tool checkpoint replace: no listing",
       SaveMode::kToolCheckpoint,
       replace,
       1000,
       true,
       {"replace-event:snapshot@4", "event-index:5", "display-index:5/-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Message> messages = Transcript(2);
    if (c.Padding > 0)
      messages.push_back(Message{.Role = "tool", .Content = std::string(c.Padding, 'x')});
    session_.Replace(messages);
    std::filesystem::remove_all(dir_.Join("sessions"));
    eventlog::BranchMetaWriter meta;
    ASSERT_TRUE(meta.Save(Path(), eventlog::BranchMeta{.Revision = 4}));
    steps_.Decision = c.Decision;
    steps_.Log = eventlog::SessionEventLogProbe{.Size = c.LogSize, .Usable = c.Usable};
    ASSERT_TRUE(SaveAs(c.Mode));
    std::vector<std::string> writes;
    bool after = false;
    for (const std::string& call : steps_.Calls) {
      if (after) writes.push_back(call);
      after = after || call.starts_with("classify");
    }
    EXPECT_EQ(writes, c.Writes);
    EXPECT_EQ(Checkpoint(), messages) << "the checkpoint lags the save";
    EXPECT_EQ(MetaRevision(), 5);
  }
}

TEST_F(SavePipelineTest, ACheckpointThatCannotBeExtendedInPlaceIsRewrittenWhole) {
  steps_.Decision = SnapshotWriteDecision{.AppendOnly = true, .AppendFrom = 3};
  steps_.Log = eventlog::SessionEventLogProbe{.Size = 500, .Usable = true};
  steps_.AppendInPlace = false;
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "append failed" : "append declined");
    Session session;
    session.AddBatch(Transcript(2));
    ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), Transcript(1)));
    steps_.Fail.clear();
    if (fails) steps_.Fail["display-append"] = base::New("no space");
    steps_.Calls.clear();
    ASSERT_TRUE(detail::SaveObserved(session, Path(), SaveMode::kSnapshot, steps_));
    EXPECT_EQ(Checkpoint(), Transcript(2));
    const std::string rebuilt = "display-index:" + std::to_string(MetaRevision()) + "/-1";
    EXPECT_NE(std::find(steps_.Calls.begin(), steps_.Calls.end(), rebuilt), steps_.Calls.end())
        << "the display index must be rebuilt for the rewritten checkpoint";
  }
}

TEST_F(SavePipelineTest, ARepairThatEmptiesTheLogStartsItAfresh) {
  session_.AddBatch(Transcript(2));
  steps_.Decision = SnapshotWriteDecision{.BaseRevision = 0, .AppendOnly = true, .AppendFrom = 3};
  steps_.Log = eventlog::SessionEventLogProbe{.Size = 80, .Usable = true};
  steps_.LogAfterRepair = eventlog::SessionEventLogProbe{.Size = 0, .Usable = true};
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));
  EXPECT_NE(std::find(steps_.Calls.begin(), steps_.Calls.end(), "replace-event:snapshot@0"),
            steps_.Calls.end())
      << "an append record after a cut-down log would not replay";
}

// Every step up to the revision record fails the save and leaves the
// session unsaved; the later ones only log.
TEST_F(SavePipelineTest, OnlyTheFirstWritesFailASave) {
  struct Case {
    const char* Step;
    bool Fatal;
    const char* Warning;  // for the steps that only log
    // Arranges a failure of the pipeline's own writes.
    std::function<void(const std::string& path)> Arrange;
  };
  const Case cases[] = {
      {"checkpoint", true, "",
       [](const std::string& path) {
         // A folder in the checkpoint's place: the rename over it fails.
         std::filesystem::remove(path);
         std::filesystem::create_directories(path + "/x");
       }},
      {"revision", true, "",
       [](const std::string& path) {
         // Another writer moved the reservation on.
         eventlog::BranchMetaWriter meta;
         ASSERT_TRUE(meta.Save(path, eventlog::BranchMeta{.Revision = 9}));
       }},
      {"authority", true, ""},
      {"heal", true, ""},
      {"probe", true, ""},
      {"repair", true, ""},
      {"classify", true, ""},
      {"append-event", true, ""},
      {"event-index", false, "session: keeping save after event index write failure"},
      {"display-index", false, "session: keeping save after display index write failure"},
      {"display-append", false, "session: keeping save after display read-model append failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Step);
    testing::TempDir dir;
    Session session;
    session.AddBatch(Transcript(2));
    const std::string path = dir.Join("s.jsonl");
    ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), path, Transcript(1)));
    steps_.Decision = SnapshotWriteDecision{.AppendOnly = true, .AppendFrom = 3};
    steps_.Log = eventlog::SessionEventLogProbe{.Size = 100, .Usable = true};
    steps_.AppendInPlace = true;
    steps_.Fail = {{c.Step, base::New(std::string(c.Step) + " failed")}};
    if (c.Arrange) {
      // A full replacement, so that the checkpoint is written by the
      // pipeline itself, against a reservation of revision 1.
      steps_.Decision = SnapshotWriteDecision{.BaseRevision = 0, .ReservedRevision = 1};
      c.Arrange(path);
    }
    log_->Clear();
    base::Result<void> saved = detail::SaveObserved(session, path, SaveMode::kSnapshot, steps_);
    EXPECT_EQ(saved.has_value(), !c.Fatal);
    EXPECT_TRUE(steps_.Finished || c.Step == std::string("authority"));
    if (c.Fatal) {
      if (!c.Arrange) {
        EXPECT_NE(saved.error().Message().find(std::string(c.Step) + " failed"), std::string::npos)
            << saved.error().Message();
      }
      EXPECT_TRUE(session.HasUnsavedChanges(path));
      continue;
    }
    EXPECT_FALSE(session.HasUnsavedChanges(path));
    bool warned = false;
    for (const base::LogRecord& record : log_->Records()) warned |= record.Message == c.Warning;
    EXPECT_TRUE(warned) << "no warning " << c.Warning;
  }
}

TEST_F(SavePipelineTest, TooNewAnEventLogFailsEverySaveThatWouldWrite) {
  session_.AddBatch(Transcript(1));
  steps_.Log = eventlog::SessionEventLogProbe{
      .Size = 40, .Usable = false, .TooNew = true, .SchemaVersion = 2};
  base::Result<void> saved = SaveAs(SaveMode::kSnapshot);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(),
            "session event log for " + Path() + " uses schema 2; this build supports up to 1");
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(SavePipelineTest, UnchangedSavesWriteNothingOrOnlyWhatIsStale) {
  session_.AddBatch(Transcript(1));
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));

  // Up to date: not even the decision runs.
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));
  EXPECT_EQ(steps_.Calls, (std::vector<std::string>{"authority", "heal"}));

  // A tool checkpoint takes no shortcut; unchanged content is case A.
  steps_.Decision = SnapshotWriteDecision{.BaseRevision = 1, .Unchanged = true};
  ASSERT_TRUE(SaveAs(SaveMode::kToolCheckpoint));
  EXPECT_EQ(steps_.Calls, (std::vector<std::string>{"authority", "heal", "probe", "classify"}));

  // Stale metadata: the revision is recorded again and the derived files
  // rewritten.
  eventlog::BranchMetaWriter meta;
  ASSERT_TRUE(meta.Save(Path(), eventlog::BranchMeta{.Revision = 2}));
  steps_.Decision = SnapshotWriteDecision{
      .BaseRevision = 1, .ReservedRevision = 2, .Unchanged = true, .MetadataStale = true};
  ASSERT_TRUE(SaveAs(SaveMode::kRewrite));
  EXPECT_EQ(steps_.Calls,
            (std::vector<std::string>{"authority", "heal", "probe", "classify:rewrite",
                                      "event-index:2", "display-index:2/-1", "listing:2"}));
  EXPECT_EQ(MetaRevision(), 2);
  EXPECT_FALSE(session_.NeedsRewriteSave());
}

TEST_F(SavePipelineTest, AToolCheckpointDefersTheListingAndTheObserver) {
  auto observer = std::make_shared<RecordingObserver>();
  session_.SetPersistObserver(observer);
  session_.AddBatch(Transcript(1));
  steps_.Decision = SnapshotWriteDecision{};
  ASSERT_TRUE(SaveAs(SaveMode::kToolCheckpoint));
  EXPECT_TRUE(observer->Events.empty());
  EXPECT_EQ(std::count(steps_.Calls.begin(), steps_.Calls.end(), "listing:1"), 0);
  ASSERT_TRUE(session_.PersistBaselineFor(Path()));
  EXPECT_TRUE(session_.PersistBaselineFor(Path())->ProjectionPending);
  EXPECT_FALSE(session_.SnapshotUpToDate(Path()));

  // The next ordinary save of the unchanged session rebuilds the display
  // index, writes the listing and tells the observer.
  steps_.Decision = SnapshotWriteDecision{.BaseRevision = 1, .Unchanged = true};
  steps_.DisplayCount = 3;
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));
  EXPECT_EQ(steps_.Calls, (std::vector<std::string>{"authority", "heal", "probe", "classify",
                                                    "display-index:1/-1", "listing:1"}));
  ASSERT_EQ(observer->Events.size(), 1u);
  EXPECT_EQ(observer->Events[0].AppendFrom, 3);
  EXPECT_TRUE(session_.SnapshotUpToDate(Path()));
}

TEST_F(SavePipelineTest, TheObserverHearsOfEveryOrdinarySave) {
  auto observer = std::make_shared<RecordingObserver>();
  session_.SetPersistObserver(observer);
  session_.AddBatch(Transcript(1));
  steps_.DisplayCount = 12;
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));  // up to date: still an event
  steps_.Decision = SnapshotWriteDecision{.BaseRevision = 1, .Unchanged = true};
  ASSERT_TRUE(SaveAs(SaveMode::kRewrite));
  steps_.Fail["classify"] = base::New("refused");
  session_.Add(Message{.Role = "user", .Content = "more"});
  ASSERT_FALSE(SaveAs(SaveMode::kSnapshot));

  ASSERT_EQ(observer->Events.size(), 3u) << "a failed save sends no event";
  const std::string digest = *ContentDigestForMessages(Transcript(1));
  for (size_t i = 0; i < 3; ++i) {
    const SessionPersistEvent& event = observer->Events[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(event.Path, Path());
    EXPECT_EQ(event.Revision, 1);
    EXPECT_EQ(event.ContentDigest, digest);
    EXPECT_EQ(event.MessageCount, 3);
    EXPECT_FALSE(event.Removed);
    EXPECT_EQ(event.AppendFrom, i < 2 ? 12 : -1);
    EXPECT_EQ(event.Rewrite, i == 2);
  }
  session_.SetPersistObserver(nullptr);
  steps_.Fail.clear();
  ASSERT_TRUE(SaveAs(SaveMode::kSnapshot));
  EXPECT_EQ(observer->Events.size(), 3u) << "a cleared observer is not told";
}

TEST_F(SavePipelineTest, SaveLocksReportWhatStoppedThem) {
  for (const char* path : {"", "   "}) {
    base::Result<void> saved = detail::SaveObserved(session_, path, SaveMode::kSnapshot, steps_);
    ASSERT_FALSE(saved) << "'" << path << "'";
    EXPECT_EQ(saved.error(), lease::kErrEmptySessionPath);
  }
  bool ran = false;
  auto run = [&]() -> base::Result<void> {
    ran = true;
    return {};
  };

  // A file where the session folder should be.
  std::ofstream(dir_.Join("file")) << "x";
  base::Result<void> no_dir = WithSessionSaveLocks(dir_.Join("file/s.jsonl"), run);
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().Message().starts_with("create session dir: "))
      << no_dir.error().Message();

  // A save lock held elsewhere past the bounded wait: the controller tells
  // this error apart at shutdown.
  base::FakeClock clock;
  std::filesystem::create_directories(dir_.Join("sessions"));
  base::Result<lease::SessionLockFile> holder = lease::TryLockSessionFile(Path());
  ASSERT_TRUE(holder.has_value()) << holder.error().Message();
  auto locked =
      std::async(std::launch::async, [&] { return WithSessionSaveLocks(Path(), run, clock); });
  clock.WaitForTimers(1);
  clock.Advance(lease::kSessionFileLockTimeout);
  base::Result<void> timed_out = locked.get();
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(base::Is(timed_out.error(), lease::kErrSessionFileLockHeld));
  EXPECT_TRUE(timed_out.error().Message().starts_with("lock session file: "))
      << timed_out.error().Message();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quillmar::session::save
