// The branch metadata file: its format, what a crash's leftovers read as,
// the rules that keep older writers from rolling persistence back, the
// in-flight turn marker and the content revision recorded in it.
#include "session/eventlog/branch_meta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/crypto.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/in_flight_turn.h"
#include "session/lease/lock_files.h"
#include "session/lease/writer_id.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::eventlog {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;

class BranchMetaTest : public ::testing::Test {
 protected:
  std::string Transcript() const { return dir_.Join("sessions/2026-01-02T03-04-05.25-chat.jsonl"); }
  std::string MetaFile() const { return Transcript() + ".meta"; }
  BranchMeta Load() {
    base::Result<std::optional<BranchMeta>> meta = LoadBranchMeta(Transcript());
    EXPECT_TRUE(meta.has_value()) << meta.error().Message();
    EXPECT_TRUE(meta && meta->has_value());
    return meta && *meta ? **meta : BranchMeta();
  }

  testing::TempDir dir_;
  const base::WallTime start_ = base::WallTime(std::chrono::seconds(1'800'000'000));
  base::FakeClock clock_{start_};
  BranchMetaWriter writer_{fileutil::DefaultFileOps(), clock_};
};

TEST_F(BranchMetaTest, BranchIdDropsOnlyTheLastExtension) {
  EXPECT_EQ(BranchId("/a/2026-01-02T03-04-05.25-chat.jsonl"), "2026-01-02T03-04-05.25-chat");
  EXPECT_EQ(BranchId("/a/plain"), "plain");
  EXPECT_EQ(BranchId(""), "");
  EXPECT_EQ(BranchMeta{.Scope = "project"}.DefaultScope(), "project");
  EXPECT_EQ(BranchMeta{.Scope = "Project"}.DefaultScope(), "global");
}

TEST_F(BranchMetaTest, WhatACrashLeavesBehindReadsAsNoMetadata) {
  struct Case {
    const char* Name;
    std::string Content;
    bool Found;
    bool Fails;
  };
  const Case cases[] = {
      {"zero-filled", std::string(300, '\0'), false, false},
      {"empty", "", false, false},
      {"blank", " \r\n\t", false, false},
      {"unfinished object", "{\"id\":\"x\",", false, true},
      {"zeros after text", "{\"id\"" + std::string(10, '\0'), false, true},
      {"complete", "{\"id\":\"\",\"custom_title\":\"  <active-goal>g</active-goal> Title \"}", true,
       false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string transcript = dir.Join("s.jsonl");
    dir.WriteFile("s.jsonl.meta", c.Content);
    base::Result<std::optional<BranchMeta>> meta = LoadBranchMeta(transcript);
    if (c.Fails) {
      ASSERT_FALSE(meta.has_value()) << c.Name;
      EXPECT_TRUE(
          meta.error().Message().starts_with("decode branch meta " + transcript + ".meta: "))
          << c.Name << ": " << meta.error().Message();
      continue;
    }
    ASSERT_TRUE(meta.has_value()) << c.Name << ": " << meta.error().Message();
    EXPECT_EQ(meta->has_value(), c.Found) << c.Name;
    if (c.Found) {
      EXPECT_EQ((*meta)->Id, "s") << c.Name;
      EXPECT_EQ((*meta)->CustomTitle, "Title") << c.Name;
    }
  }
  EXPECT_FALSE(LoadBranchMeta(dir_.Join("missing.jsonl"))->has_value());
}

TEST_F(BranchMetaTest, TheFileIsPrivateAndRoundTrips) {
  BranchMeta meta{.Name = "n",
                  .ForkTurn = 2,
                  .Model = "m",
                  .Revision = 3,
                  .ContentDigest = "abc",
                  .InFlightTurn = InFlightTurnMeta{.Id = "t", .StartedAt = start_},
                  .DismissedTodoBatches = {"b"}};
  ASSERT_TRUE(writer_.Save(Transcript(), meta));
  const std::string text = testing::ReadFile(MetaFile());
  EXPECT_TRUE(
      text.starts_with("{\n  \"id\": \"2026-01-02T03-04-05.25-chat\",\n  \"name\": \"n\",\n"))
      << text;
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(text.find("\"scope\""), std::string::npos) << "empty members are left out";
  EXPECT_NE(text.find("\"start_message_index\": 0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"created_at\": \"2027-01-15T08:00:00Z\""), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat(MetaFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Join("sessions").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  BranchMeta back = Load();
  EXPECT_EQ(back.Name, "n");
  EXPECT_EQ(back.ForkTurn, 2);
  EXPECT_EQ(back.Revision, 3);
  ASSERT_TRUE(back.InFlightTurn.has_value());
  EXPECT_EQ(back.InFlightTurn->StartedAt, start_);
  EXPECT_EQ(back.CreatedAt, start_);
  EXPECT_EQ(back.DismissedTodoBatches, std::vector<std::string>{"b"});
}

TEST_F(BranchMetaTest, AnOlderWriterNeverRollsPersistenceBack) {
  const BranchMeta stored{.Revision = 5,
                          .ContentDigest = "d5",
                          .WriterId = "w5",
                          .SchemaVersion = 1,
                          .Turns = 4,
                          .Preview = "p",
                          .ListingRevision = 5,
                          .ListingContentDigest = "d5",
                          .DismissedTodoBatches = {"a", "b"}};
  struct Case {
    const char* Name;
    BranchMeta Given;
    int64_t Revision;
    std::string Digest;
    std::string Writer;
    int64_t Turns;
  };
  const Case cases[] = {
      {"older revision keeps everything stored",
       {.Revision = 4,
        .ContentDigest = "d4",
        .WriterId = "w4",
        .Turns = 9,
        .ListingRevision = 4,
        .ListingContentDigest = "d4"},
       5,
       "d5",
       "w5",
       4},
      {"newer revision wins",
       {.Revision = 6, .ContentDigest = "d6", .WriterId = "w6"},
       6,
       "d6",
       "w6",
       0},
      {"same revision fills blanks", {.Revision = 5, .ContentDigest = " "}, 5, "d5", "w5", 4},
      {"same revision keeps its own complete listing",
       {.Revision = 5,
        .ContentDigest = "x",
        .WriterId = "y",
        .Turns = 7,
        .ListingRevision = 5,
        .ListingContentDigest = "d5"},
       5,
       "x",
       "y",
       7},
  };
  for (const Case& c : cases) {
    BranchMeta given = c.Given;
    given.DismissedTodoBatches = {" b ", "c", ""};
    PreserveBranchMetaPersistence(given, stored);
    EXPECT_EQ(given.Revision, c.Revision) << c.Name;
    EXPECT_EQ(given.ContentDigest, c.Digest) << c.Name;
    EXPECT_EQ(given.WriterId, c.Writer) << c.Name;
    EXPECT_EQ(given.Turns, c.Turns) << c.Name;
    EXPECT_EQ(given.DismissedTodoBatches, (std::vector<std::string>{"a", "b", "c"})) << c.Name;
  }

  // Through the file: a save carrying an older view keeps the stored state.
  ASSERT_TRUE(writer_.Save(Transcript(), stored));
  ASSERT_TRUE(writer_.Save(Transcript(), BranchMeta{.Name = "renamed", .Revision = 2}));
  BranchMeta now = Load();
  EXPECT_EQ(now.Name, "renamed");
  EXPECT_EQ(now.Revision, 5);
  EXPECT_EQ(now.ListingContentDigest, "d5");
}

TEST_F(BranchMetaTest, OnlyDatedWritesMoveTheUpdatedTime) {
  ASSERT_TRUE(writer_.Update(Transcript(), false, nullptr));
  EXPECT_EQ(Load().UpdatedAt, start_) << "no transcript: now";

  testing::TempDir other;
  const std::string transcript = other.WriteFile("t.jsonl", "");
  const auto old_time = std::filesystem::file_time_type::clock::now() - 48h;
  std::filesystem::last_write_time(transcript, old_time);
  BranchMetaWriter writer(fileutil::DefaultFileOps(), clock_);
  ASSERT_TRUE(writer.Update(transcript, false, nullptr));
  base::Result<std::optional<BranchMeta>> first = LoadBranchMeta(transcript);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->CreatedAt, (*first)->UpdatedAt);
  EXPECT_LT((*first)->UpdatedAt, std::chrono::system_clock::now() - 47h)
      << "dated from the transcript";

  clock_.Advance(1h);
  using Step = std::function<base::Result<void>()>;
  struct Case {
    const char* Name;
    Step Run;
    bool Touches;
  };
  const Case cases[] = {
      {"save", [&] { return writer_.Save(Transcript(), Load()); }, true},
      {"save keeping the time", [&] { return writer_.SavePreserveUpdated(Transcript(), Load()); },
       false},
      {"rename", [&] { return writer_.RenameSession(Transcript(), std::nullopt, "t"); }, false},
      {"model", [&] { return writer_.SetModelPreserveUpdated(Transcript(), " m "); }, false},
      {"marker",
       [&]() -> base::Result<void> {
         base::Result<InFlightTurnMeta> m =
             BeginSessionInFlightTurn(writer_, Transcript(), 0, false);
         if (!m) return base::Fail(m.error());
         return {};
       },
       false},
  };
  for (const Case& c : cases) {
    const base::WallTime before = Load().UpdatedAt;
    clock_.Advance(1min);
    ASSERT_TRUE(c.Run()) << c.Name;
    EXPECT_EQ(Load().UpdatedAt, c.Touches ? clock_.Now() : before) << c.Name;
  }
  EXPECT_EQ(LoadSessionModel(Transcript()), "m");
}

TEST_F(BranchMetaTest, RenamingChecksTheTitleItExpects) {
  ASSERT_TRUE(writer_.RenameSession(Transcript(), std::nullopt, "  First  "));
  EXPECT_EQ(Load().CustomTitle, "First");
  const std::string before = testing::ReadFile(MetaFile());
  base::Result<void> stale = writer_.RenameSession(Transcript(), std::string("Old"), "New");
  EXPECT_TRUE(base::Is(ErrorOf(stale), kErrSessionTitleChanged));
  EXPECT_EQ(ErrorOf(stale).Message(), "session title changed: expected \"Old\", found \"First\"");
  EXPECT_EQ(testing::ReadFile(MetaFile()), before);
  ASSERT_TRUE(writer_.RenameSession(Transcript(), std::string("First"), ""));
  EXPECT_EQ(Load().CustomTitle, "");
  EXPECT_EQ(ErrorOf(writer_.RenameSession(" ", std::nullopt, "x")), lease::kErrEmptySessionPath);
}

TEST_F(BranchMetaTest, InFlightTurnLifecycle) {
  ASSERT_TRUE(writer_.Update(Transcript(), false, [](BranchMeta& meta) -> base::Result<void> {
    meta.Revision = 7;
    meta.ContentDigest = " d7 ";
    return {};
  }));
  base::Result<InFlightTurnMeta> begun = BeginSessionInFlightTurn(writer_, Transcript(), -3, true);
  ASSERT_TRUE(begun.has_value()) << begun.error().Message();
  EXPECT_EQ(begun->StartMessageIndex, 0);
  EXPECT_EQ(begun->StartRevision, 7);
  EXPECT_EQ(begun->StartDigest, "d7");
  EXPECT_TRUE(begun->Id.starts_with(lease::ProcessWriterId() + "-")) << begun->Id;
  base::Result<InFlightTurnMeta> second = BeginSessionInFlightTurn(writer_, Transcript(), 1, false);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->Id, begun->Id) << "ids differ even at the same instant";

  // A blank digest or id prepares nothing and never touches the file.
  std::filesystem::remove(MetaFile());
  EXPECT_FALSE(PrepareSessionInFlightTurnCommit(writer_, Transcript(), " ", *second)->has_value());
  EXPECT_FALSE(std::filesystem::exists(MetaFile()));
  ASSERT_TRUE(SetSessionInFlightTurn(writer_, Transcript(), *second));

  EXPECT_FALSE(PrepareSessionInFlightTurnCommit(writer_, Transcript(), "d8", *begun)->has_value())
      << "another turn's marker";
  std::optional<InFlightTurnMeta> prepared =
      *PrepareSessionInFlightTurnCommit(writer_, Transcript(), " d8 ", *second);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->CommitDigest, "d8");
  EXPECT_EQ(Load().InFlightTurn, prepared);

  EXPECT_FALSE(*ClearSessionInFlightTurnIfMatch(writer_, Transcript(), *begun));
  EXPECT_TRUE(Load().InFlightTurn.has_value());
  InFlightTurnMeta by_fields = *prepared;
  by_fields.Id.clear();
  by_fields.StartMessageIndex = 5;
  EXPECT_FALSE(*ClearSessionInFlightTurnIfMatch(writer_, Transcript(), by_fields));
  EXPECT_TRUE(*ClearSessionInFlightTurnIfMatch(writer_, Transcript(), *prepared));
  EXPECT_FALSE(Load().InFlightTurn.has_value());

  ASSERT_TRUE(SetSessionInFlightTurn(writer_, Transcript(), InFlightTurnMeta{.Id = "x"}));
  EXPECT_TRUE(*ClearSessionInFlightTurnIfMatch(writer_, Transcript(), InFlightTurnMeta{}))
      << "an empty marker clears any";
  EXPECT_FALSE(*ClearSessionInFlightTurnIfMatch(writer_, dir_.Join("none.jsonl"), {}));
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("none.jsonl.meta")));
}

TEST_F(BranchMetaTest, RevisionsGoUpByExactlyOne) {
  const base::Sha256Digest digest = base::Sha256("content");
  struct Case {
    const char* Name;
    int64_t Stored;  // -1: no metadata
    int64_t Base;
    int64_t Reserved;
    int64_t Want;  // 0: fails
  };
  const Case cases[] = {
      {"stored ahead of base", 9, 7, 0, 10},
      {"stored behind base", 3, 7, 0, 8},
      {"no metadata", -1, 0, 0, 1},
      {"reservation intact", 8, 7, 8, 8},
      {"reservation taken by another writer", 9, 7, 8, 0},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(MetaFile());
    if (c.Stored >= 0) {
      ASSERT_TRUE(writer_.Update(Transcript(), false, [&](BranchMeta& meta) -> base::Result<void> {
        meta.Revision = c.Stored;
        return {};
      }));
    }
    base::Result<int64_t> recorded =
        RecordSessionContentRevision(writer_, Transcript(), c.Base, c.Reserved, digest);
    if (c.Want == 0) {
      EXPECT_EQ(ErrorOf(recorded).Message(),
                "session revision reservation changed: base=7 reserved=8 current=9 schema=0")
          << c.Name;
      continue;
    }
    ASSERT_TRUE(recorded.has_value()) << c.Name << ": " << recorded.error().Message();
    EXPECT_EQ(*recorded, c.Want) << c.Name;
    BranchMeta meta = Load();
    EXPECT_EQ(meta.Revision, c.Want) << c.Name;
    EXPECT_EQ(meta.ContentDigest, base::HexEncode(digest)) << c.Name;
    EXPECT_EQ(meta.WriterId, lease::ProcessWriterId()) << c.Name;
  }
}

TEST_F(BranchMetaTest, ContentIdentityReadsTheRecordedDigest) {
  EXPECT_FALSE(SessionContentIdentity(Transcript(), clock_)->has_value()) << "no metadata";
  const std::string hex = base::Sha256Hex("x");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(writer_.Update(Transcript(), false, [&](BranchMeta& meta) -> base::Result<void> {
    meta.Revision = 4;
    meta.ContentDigest = upper;
    return {};
  }));
  base::Result<std::optional<PersistedState>> identity =
      SessionContentIdentity(Transcript(), clock_);
  ASSERT_TRUE(identity.has_value() && identity->has_value());
  EXPECT_EQ((*identity)->DigestHex, hex);
  EXPECT_EQ((*identity)->Revision, 4);
  EXPECT_TRUE((*identity)->RevisionKnown);

  ASSERT_TRUE(writer_.Update(Transcript(), false, [&](BranchMeta& meta) -> base::Result<void> {
    meta.ContentDigest = "abcd";
    return {};
  }));
  EXPECT_EQ(ErrorOf(SessionContentIdentity(Transcript(), clock_)), kErrInvalidSessionContentDigest);
}

TEST_F(BranchMetaTest, ContentModTimeIsTheLaterOfTranscriptAndEventLog) {
  testing::TempDir dir;
  EXPECT_FALSE(SessionContentModTime(dir.Join("s.jsonl")).has_value());
  const std::string transcript = dir.WriteFile("s.jsonl", "");
  const std::string events = dir.WriteFile("s.events.jsonl", "");
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(transcript, now - 2h);
  std::filesystem::last_write_time(events, now - 1h);
  std::optional<base::WallTime> both = SessionContentModTime(transcript);
  std::filesystem::remove(events);
  std::filesystem::create_directory(events);
  std::optional<base::WallTime> folder_ignored = SessionContentModTime(transcript);
  ASSERT_TRUE(both.has_value() && folder_ignored.has_value());
  EXPECT_EQ(std::chrono::round<std::chrono::minutes>(*both - *folder_ignored), 60min);
}

}  // namespace
}  // namespace quillmar::session::eventlog
