// Loading a stored session: which file it reads, what the loaded session
// knows about the disk (baseline, revision, damage, unsaved repairs), the
// listing's load with the content identity, and the rebuild of a lost
// checkpoint from the event log.
#include "session/eventlog/session_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "pathidentity/canonical_path.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/event_log.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::eventlog {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

Message Msg(std::string role, std::string content) {
  return Message{.Role = std::move(role), .Content = std::move(content)};
}

std::vector<Message> Turns(int from, int to) {
  std::vector<Message> list;
  for (int i = from; i < to; ++i) {
    list.push_back(Msg(i % 2 == 0 ? "user" : "assistant", "message " + std::to_string(i)));
  }
  return list;
}

base::Sha256Digest DigestOf(std::span<const Message> messages) {
  return DigestAndSizeSessionMessages(messages).value().Digest;
}

class SessionLoadTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  void SaveLog(std::span<const Message> messages) const {
    ASSERT_TRUE(AppendSessionReplaceEvent(Path(), messages, 0, "snapshot", DigestOf(messages)));
  }
  void SaveCheckpoint(std::span<const Message> messages) const {
    ASSERT_TRUE(WriteSessionMessages(base::Background(), Path(), messages));
  }
  void SaveMeta(int64_t revision, std::string digest = "") const {
    std::string meta = "{\"id\":\"s\",\"revision\":" + std::to_string(revision);
    if (!digest.empty()) meta += ",\"content_digest\":\"" + digest + "\"";
    dir_.WriteFile("sessions/s.jsonl.meta", meta + "}\n");
  }

  testing::TempDir dir_;
};

TEST_F(SessionLoadTest, ALoadedSessionKnowsWhatTheDiskHolds) {
  SaveCheckpoint(Turns(0, 2));
  SaveLog(Turns(0, 4));
  SaveMeta(7);
  base::Result<std::unique_ptr<Session>> session = LoadSession(Path());
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  EXPECT_EQ((*session)->Snapshot(), Turns(0, 4)) << "the log wins over the older checkpoint";
  EXPECT_EQ((*session)->TranscriptVersion(), 0u);
  EXPECT_FALSE((*session)->HasUnsavedChanges(Path()));
  std::optional<PersistBaseline> baseline = (*session)->PersistBaselineFor(Path());
  ASSERT_TRUE(baseline.has_value());
  EXPECT_EQ(baseline->Path, CanonicalSessionPath(Path()));
  EXPECT_EQ(baseline->Digest, DigestOf(Turns(0, 4)));
  EXPECT_EQ(baseline->Revision, 7);
  EXPECT_TRUE(baseline->RevisionKnown);
  EXPECT_FALSE(baseline->SaveVerified);
  EXPECT_EQ((*session)->PersistedMessages(), Turns(0, 4));
}

TEST_F(SessionLoadTest, TheRevisionIsKnownUnlessTheMetadataCannotBeRead) {
  struct Case {
    std::string Name;
    std::optional<std::string> Meta;  // none: no metadata file
    int64_t Revision;
    bool Known;
  } cases[] = {
      {"no metadata", std::nullopt, 0, true},
      {"metadata", "{\"id\":\"s\",\"revision\":3}", 3, true},
      {"unreadable metadata", "{not json", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_.Path());
    SaveCheckpoint(Turns(0, 2));
    if (c.Meta) dir_.WriteFile("sessions/s.jsonl.meta", *c.Meta);
    base::Result<std::unique_ptr<Session>> session = LoadSession(Path());
    ASSERT_TRUE(session.has_value()) << session.error().Message();
    std::optional<PersistBaseline> baseline = (*session)->PersistBaselineFor(Path());
    ASSERT_TRUE(baseline.has_value());
    EXPECT_EQ(baseline->Revision, c.Revision);
    EXPECT_EQ(baseline->RevisionKnown, c.Known);
  }
}

TEST_F(SessionLoadTest, RepairsInMemoryStayUnsavedAndTheDiskIsNotTouched) {
  Message legacy = Msg("user", "typed text");
  legacy.ProviderContent = "<active-goal>g</active-goal>typed text";
  const std::vector<Message> stored = {legacy, Msg("assistant", "ok")};
  SaveCheckpoint(stored);
  const std::string before = testing::ReadFile(Path());
  base::Result<std::unique_ptr<Session>> session = LoadSession(Path());
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  const std::vector<Message> loaded = (*session)->Snapshot();
  EXPECT_EQ(loaded[0].RawContent, "typed text");
  EXPECT_EQ(loaded[0].ProviderContent, "");
  EXPECT_TRUE((*session)->HasUnsavedChanges(Path())) << "the migration is not on disk yet";
  EXPECT_EQ((*session)->PersistedMessages(), stored) << "the persisted view is what disk holds";
  EXPECT_EQ((*session)->PersistBaselineFor(Path())->Digest, DigestOf(loaded));
  EXPECT_EQ(testing::ReadFile(Path()), before);
  EXPECT_FALSE(fs::exists(lease::SessionEventLogPath(Path())));
}

TEST_F(SessionLoadTest, ADamagedLogLoadsItsValidPrefixAsUnsaved) {
  SaveCheckpoint(Turns(0, 1));
  SaveLog(Turns(0, 3));
  const std::string log = lease::SessionEventLogPath(Path());
  dir_.WriteFile("sessions/s.events.jsonl", testing::ReadFile(log) + "{\"schema_version\":1,");
  base::Result<std::unique_ptr<Session>> session = LoadSession(Path());
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  EXPECT_EQ((*session)->Snapshot(), Turns(0, 3));
  EXPECT_TRUE((*session)->HasUnsavedChanges(Path())) << "the next save must repair the log";
}

TEST_F(SessionLoadTest, ASessionPastTheReplayLimitsStillLoads) {
  // One message with more nested items than a replay may count: the log is
  // refused, the checkpoint holds the same transcript.
  Message big = Msg("user", "many images");
  big.Images.assign(100'001, "i");
  const std::vector<Message> messages = {big, Msg("assistant", "seen")};
  SaveCheckpoint(messages);
  SaveLog(messages);
  base::Result<std::unique_ptr<Session>> session = LoadSession(Path());
  ASSERT_TRUE(session.has_value()) << session.error().Message();
  EXPECT_EQ((*session)->Len(), 2u);
  EXPECT_FALSE((*session)->HasUnsavedChanges(Path()));
}

TEST_F(SessionLoadTest, FailuresMakeNoSession) {
  EXPECT_TRUE(base::Is(ErrorOf(LoadSession(Path())), base::kErrNotExist));
  dir_.WriteFile("sessions/s.jsonl", "{\"role\":\"user\"}\n{\"role\":");
  EXPECT_EQ(ErrorOf(LoadSession(Path())).Message().rfind("decode " + Path(), 0), 0u);
  dir_.WriteFile("sessions/s.events.jsonl", "{\"schema_version\":3,\"type\":\"append\"}\n");
  EXPECT_EQ(ErrorOf(LoadSession(Path())).Message(),
            "session event log for " + Path() + " uses schema 3; this build supports up to 1");
}

TEST_F(SessionLoadTest, CanonicalPathsOfBlankAndWrittenForms) {
  EXPECT_EQ(CanonicalSessionPath(""), "");
  EXPECT_EQ(CanonicalSessionPath("   "), "");
  const std::string odd = dir_.Join("sessions/../sessions/./S.jsonl");
  EXPECT_EQ(CanonicalSessionPath(odd), pathidentity::Canonical(odd));
}

TEST_F(SessionLoadTest, TheListingLoadKnowsTheRevisionOnlyForTheContentItRead) {
  const std::vector<Message> messages = Turns(0, 3);
  SaveCheckpoint(messages);
  struct Case {
    std::string Name;
    std::string MetaDigest;
    bool Known;
  } cases[] = {
      {"matching digest", base::HexEncode(DigestOf(messages)), true},
      {"other digest", base::HexEncode(DigestOf(Turns(0, 1))), false},
      {"no digest", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SaveMeta(5, c.MetaDigest);
    base::Result<DisplayMessagesLoad> loaded = LoadSessionDisplayMessagesUnlocked(Path());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->Messages, messages);
    EXPECT_TRUE(loaded->Clean);
    EXPECT_EQ(loaded->Identity.DigestHex, base::HexEncode(DigestOf(messages)));
    EXPECT_EQ(loaded->Identity.RevisionKnown, c.Known);
    EXPECT_EQ(loaded->Identity.Revision, c.Known ? 5 : 0);
  }
}

TEST_F(SessionLoadTest, ALostCheckpointIsRebuiltFromASoundLog) {
  const std::vector<Message> messages = Turns(0, 3);
  struct Case {
    std::string Name;
    std::optional<std::string> Checkpoint;  // none: missing
    std::string LogSuffix;
    bool Rebuilt;
  } cases[] = {
      {"missing checkpoint", std::nullopt, "", true},
      {"empty checkpoint", "", "", true},
      {"checkpoint with content", "{\"role\":\"user\",\"content\":\"kept\"}\n", "", false},
      {"damaged log", std::nullopt, "{\"schema", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(dir_.Path());
    SaveLog(messages);
    const std::string log = lease::SessionEventLogPath(Path());
    dir_.WriteFile("sessions/s.events.jsonl", testing::ReadFile(log) + c.LogSuffix);
    if (c.Checkpoint) dir_.WriteFile("sessions/s.jsonl", *c.Checkpoint);
    ASSERT_TRUE(HealEmptyCheckpointFromWal(Path()));
    if (c.Rebuilt) {
      EXPECT_EQ(*LoadSessionMessagesFromJsonl(base::Background(), Path()), messages);
    } else if (c.Checkpoint) {
      EXPECT_EQ(testing::ReadFile(Path()), *c.Checkpoint);
    } else {
      EXPECT_FALSE(fs::exists(Path()));
    }
  }
  fs::remove_all(dir_.Path());
  dir_.WriteFile("sessions/s.events.jsonl", "{\"schema_version\":2,\"type\":\"replace\"}\n");
  ASSERT_TRUE(HealEmptyCheckpointFromWal(Path()));
  EXPECT_FALSE(fs::exists(Path())) << "a log of a newer schema is left alone";
}

}  // namespace
}  // namespace quillmar::session::eventlog
