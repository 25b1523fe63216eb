// Repairs of the listing projection: the locks a repair only ever tries,
// and the fingerprints that let the catalog detect later changes.
#include "session/listing/listing_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "session/content_digest.h"
#include "session/conversation_test_util.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/eventlog/event_index.h"
#include "session/eventlog/event_log.h"
#include "session/listing/display_index.h"
#include "session/listing/listing_projection.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testutil::Conversation;
using testutil::Digest;

class ListingRepairTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  static void Touch(const std::string& path, int64_t seconds, int64_t nanos) {
    fs::last_write_time(
        path,
        fs::file_time_type::clock::from_sys(
            base::WallTime(std::chrono::seconds(seconds)) +
            std::chrono::duration_cast<base::WallTime::duration>(std::chrono::nanoseconds(nanos))));
  }

  testing::TempDir dir_;
};

// Holds the session's in-process save mutex on a thread of its own (the
// mutex may not be tried by the thread that holds it).
class SaveMutexHolder {
 public:
  explicit SaveMutexHolder(const std::string& path)
      : thread_([this, path] {
          lease::SavePathLock held = lease::LockSessionSavePath(path);
          taken_.count_down();
          release_.wait();
        }) {
    taken_.wait();
  }
  ~SaveMutexHolder() {
    release_.count_down();
    thread_.join();
  }

 private:
  std::latch taken_{1};
  std::latch release_{1};
  std::thread thread_;
};

TEST_F(ListingRepairTest, ABusySessionIsReportedAtOnce) {
  dir_.WriteFile("sessions/s.jsonl", "{}\n");
  struct Case {
    const char* Name;
    std::function<std::shared_ptr<void>()> Hold;
  } cases[] = {
      {"save mutex", [&] { return std::make_shared<SaveMutexHolder>(Path()); }},
      {"save lock file",
       [&] {
         return std::make_shared<lease::SessionLockFile>(*lease::TryLockSessionFile(Path()));
       }},
      {"metadata lock",
       [&] { return std::make_shared<filelock::Lock>(*lease::LockSessionMetaPath(Path())); }},
  };
  for (const Case& c : cases) {
    std::shared_ptr<void> hold = c.Hold();
    base::Result<SessionListingGeneration> generation = TryLockSessionListingGeneration(Path());
    EXPECT_EQ(ErrorOf(generation), kErrSessionListingRepairBusy) << c.Name;
    hold.reset();
    // Nothing the failed attempt took is left held.
    base::Result<SessionListingGeneration> free = TryLockSessionListingGeneration(Path());
    EXPECT_TRUE(free.has_value()) << c.Name << ": " << ErrorOf(free).Message();
  }
}

TEST_F(ListingRepairTest, AGenerationHoldsTheLocksUntilReleased) {
  dir_.WriteFile("sessions/s.jsonl", "{}\n");
  base::Result<SessionListingGeneration> held = TryLockSessionListingGeneration(Path());
  ASSERT_TRUE(held.has_value()) << ErrorOf(held).Message();
  EXPECT_EQ(ErrorOf(lease::TryLockSessionFile(Path())), lease::kErrSessionFileLockHeld);
  held->Locks.Release();
  EXPECT_TRUE(lease::TryLockSessionFile(Path()).has_value());
  EXPECT_TRUE(
      base::Is(ErrorOf(TryLockSessionListingGeneration("  ")), lease::kErrEmptySessionPath));
}

TEST_F(ListingRepairTest, FingerprintsFollowSizesAndTimes) {
  const std::string transcript = dir_.WriteFile("sessions/s.jsonl", "12345");
  Touch(transcript, 1'800'000'000, 123);
  EXPECT_EQ(SessionListingCatalogFileFingerprint(transcript), "5:1800000000000000123");
  EXPECT_EQ(SessionListingCatalogFileFingerprint(transcript + ".missing"), "");
  EXPECT_EQ(SessionListingCatalogContentFingerprint(Path()), "5:1800000000000000123|")
      << "a missing event log fingerprints as nothing";
  const std::string log = dir_.WriteFile("sessions/s.events.jsonl", "ab");
  Touch(log, 1'800'000'001, 0);
  EXPECT_EQ(SessionListingCatalogContentFingerprint(Path()),
            "5:1800000000000000123|2:1800000001000000000");

  base::Result<std::string> before = SessionRepairContentFingerprint(Path());
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat(transcript.c_str(), &info), 0);
  const std::string expected_input = "5" + std::string(1, '\0') + "1800000000000000123" +
                                     std::string(1, '\0') + std::to_string(info.st_mode) +
                                     std::string(1, '\0');
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  const std::string log_input = "2" + std::string(1, '\0') + "1800000001000000000" +
                                std::string(1, '\0') + std::to_string(info.st_mode) +
                                std::string(1, '\0');
  EXPECT_EQ(*before, base::HexEncode(base::Sha256(expected_input + log_input)));

  // An append that keeps the time (a coarse clock) still changes it.
  { std::ofstream(log, std::ios::app) << "c"; }
  Touch(log, 1'800'000'001, 0);
  EXPECT_NE(SessionRepairContentFingerprint(Path()).value_or(""), *before);
  fs::remove(log);
  base::Result<std::string> missing = SessionRepairContentFingerprint(Path());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, base::HexEncode(base::Sha256(expected_input + std::string("missing\0", 8))));
}

// ---- the repair -------------------------------------------------------------

class ListingRepairRunTest : public ListingRepairTest {
 protected:
  // Stores list as a save does: event log, checkpoint, revision and digest,
  // event index, display index, and (with a projection) a fresh projection.
  void Store(const std::vector<Message>& list, bool with_projection) {
    const base::Sha256Digest digest = Digest(list);
    ASSERT_TRUE(eventlog::AppendSessionReplaceEvent(Path(), list, 0, "snapshot", digest));
    ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), list));
    base::Result<int64_t> revision =
        eventlog::RecordSessionContentRevision(writer_, Path(), 0, 0, digest);
    ASSERT_TRUE(revision.has_value());
    // Indexes written after the content, as a save writes them.
    Touch(Path(), 1'700'000'000, 0);
    Touch(dir_.Join("sessions/s.events.jsonl"), 1'700'000'000, 0);
    ASSERT_TRUE(eventlog::WriteSessionEventIndexContext(
        base::Background(), Path(), static_cast<int64_t>(list.size()), *revision, digest));
    ASSERT_TRUE(RefreshSessionDisplayIndex(Path(), list, *revision, -1, digest));
    if (with_projection) {
      PersistSessionListingProjection(Path(), list, *revision, base::HexEncode(digest), writer_);
    }
  }
  eventlog::BranchMeta Meta() {
    base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(Path());
    EXPECT_TRUE(meta && meta->has_value());
    return meta && *meta ? **meta : eventlog::BranchMeta();
  }
  base::Result<SessionListingRepairResult> Repair(
      const detail::ListingRepairOptions& options = {}) {
    return detail::RepairSessionListingProjectionWith(
        base::Background(), Path(), fileutil::DefaultFileOps(), base::SystemClock(), options);
  }
  // Sets the listing preview the display index holds, which nothing else
  // checks, so a test can tell whether the repair took its values.
  void MarkIndexPreview(const std::string& preview) {
    const std::string index = SessionDisplayIndexPath(Path());
    base::Result<SessionDisplayIndex> loaded = LoadSessionDisplayIndex(index);
    ASSERT_TRUE(loaded.has_value());
    loaded->ListingPreview = preview;
    ASSERT_TRUE(WriteSessionDisplayIndexContext(base::Background(), index, *loaded));
  }

  base::FakeClock clock_;
  eventlog::BranchMetaWriter writer_{fileutil::DefaultFileOps(), clock_};
};

TEST_F(ListingRepairRunTest, AProvenDisplayIndexSettlesTheRepair) {
  Store(Conversation(2), /*with_projection=*/true);
  base::Result<SessionListingRepairResult> result = Repair();
  ASSERT_TRUE(result.has_value()) << ErrorOf(result).Message();
  EXPECT_EQ(result->Status, kListingRepairAlreadyCurrent);
  EXPECT_EQ(result->Preview, "question 0");
  EXPECT_EQ(result->Turns, 2);

  MarkIndexPreview("from the index");
  result = Repair();
  ASSERT_TRUE(result.has_value()) << ErrorOf(result).Message();
  EXPECT_EQ(result->Status, kListingRepairApplied);
  EXPECT_EQ(result->Preview, "from the index") << "taken from the index, not a replay";
  EXPECT_FALSE(result->LedgerRepaired);
  EXPECT_EQ(Meta().Preview, "from the index");
  EXPECT_TRUE(ListingProjectionFresh(Meta()));
  EXPECT_EQ(result->ContentFingerprint, SessionListingCatalogContentFingerprint(Path()));
  EXPECT_EQ(result->MetaFingerprint, SessionListingCatalogFileFingerprint(Path() + ".meta"));
}

TEST_F(ListingRepairRunTest, AnIndexNotProvablyNewerThanTheContentIsReplayed) {
  Store(Conversation(2), /*with_projection=*/false);
  MarkIndexPreview("from the index");
  struct Case {
    const char* Name;
    std::string File;  // made as new as the index
  } cases[] = {
      {"transcript as new as the index", Path()},
      {"event log as new as its index", dir_.Join("sessions/s.events.jsonl")},
  };
  for (const Case& c : cases) {
    Touch(SessionDisplayIndexPath(Path()), 1'700'000'100, 0);
    Touch(lease::SessionEventIndexPath(Path()), 1'700'000'100, 0);
    Touch(c.File, 1'700'000'100, 0);
    base::Result<SessionListingRepairResult> result = Repair();
    ASSERT_TRUE(result.has_value()) << c.Name << ": " << ErrorOf(result).Message();
    EXPECT_EQ(result->Status, kListingRepairApplied) << c.Name;
    EXPECT_EQ(result->Preview, "question 0") << c.Name << ": the index was trusted";
    EXPECT_FALSE(result->LedgerRepaired) << c.Name;
    // The replay rewrote the index; mark it again for the next case.
    MarkIndexPreview("from the index");
    ASSERT_TRUE(writer_.Update(Path(), false, [](eventlog::BranchMeta& meta) -> base::Result<void> {
      meta.SchemaVersion = 0;
      return {};
    }));
  }
}

TEST_F(ListingRepairRunTest, ASessionWithoutMetadataGetsALedgerAndAProjection) {
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), Conversation(3)));
  base::Result<SessionListingRepairResult> result = Repair();
  ASSERT_TRUE(result.has_value()) << ErrorOf(result).Message();
  EXPECT_EQ(result->Status, kListingRepairApplied);
  EXPECT_TRUE(result->LedgerRepaired);
  EXPECT_EQ(result->Turns, 3);
  const eventlog::BranchMeta meta = Meta();
  EXPECT_EQ(meta.Id, "s");
  EXPECT_EQ(meta.Revision, 1);
  EXPECT_EQ(meta.ContentDigest, base::HexEncode(Digest(Conversation(3))));
  EXPECT_TRUE(ListingProjectionFresh(meta));
  EXPECT_EQ(result->ContentFingerprint.back(), '|') << "no event log: nothing after the bar";

  // The rewritten indexes now settle the next repair without a replay.
  result = Repair();
  ASSERT_TRUE(result.has_value()) << ErrorOf(result).Message();
  EXPECT_EQ(result->Status, kListingRepairAlreadyCurrent);
}

TEST_F(ListingRepairRunTest, ARecoveryBranchGetsItsRecordedDigestRepaired) {
  Store(Conversation(1), /*with_projection=*/true);
  ASSERT_TRUE(writer_.Update(Path(), false, [](eventlog::BranchMeta& meta) -> base::Result<void> {
    meta.Recovered = true;
    meta.RecoveryDigest = std::string(64, 'f');
    return {};
  }));
  base::Result<SessionListingRepairResult> result = Repair();
  ASSERT_TRUE(result.has_value()) << ErrorOf(result).Message();
  EXPECT_EQ(result->Status, kListingRepairApplied);
  EXPECT_TRUE(result->LedgerRepaired);
  const eventlog::BranchMeta meta = Meta();
  EXPECT_EQ(meta.Revision, 2);
  EXPECT_EQ(meta.RecoveryDigest, base::HexEncode(Digest(Conversation(1))));
  EXPECT_EQ(meta.RecoveryDigest, meta.ContentDigest);
}

// Sessions the repair cannot vouch for are reported, and nothing is written.
TEST_F(ListingRepairRunTest, UnreadableSessionsAreStatusesThatWriteNothing) {
  struct Case {
    const char* Name;
    std::function<void()> Make;
    std::string_view Status;
  } cases[] = {
      {"event log of a newer schema",
       [this] {
         dir_.WriteFile("sessions/s.jsonl", "");
         eventlog::SessionEventRecord record{.SchemaVersion = 2, .Type = "replace", .Revision = 1};
         dir_.WriteFile("sessions/s.events.jsonl",
                        *eventlog::EncodeSessionEventRecord(record) + "\n");
       },
       kListingRepairUnsupported},
      {"transcript that does not decode",
       [this] { dir_.WriteFile("sessions/s.jsonl", "{\"role\":\n"); }, kListingRepairDamaged},
      {"metadata that does not decode",
       [this] {
         Store(Conversation(1), false);
         dir_.WriteFile("sessions/s.jsonl.meta", "{nope");
       },
       kListingRepairDamaged},
      {"event log with a damaged tail",
       [this] {
         Store(Conversation(1), false);
         std::ofstream(dir_.Join("sessions/s.events.jsonl"), std::ios::app) << "{\"sch";
       },
       kListingRepairDamaged},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_.Join("sessions"));
    c.Make();
    const std::string meta_before = testing::ReadFile(Path() + ".meta");
    const std::string index_before = testing::ReadFile(SessionDisplayIndexPath(Path()));
    base::Result<SessionListingRepairResult> result = Repair();
    ASSERT_TRUE(result.has_value()) << c.Name << ": " << ErrorOf(result).Message();
    EXPECT_EQ(result->Status, c.Status) << c.Name;
    EXPECT_EQ(testing::ReadFile(Path() + ".meta"), meta_before) << c.Name;
    EXPECT_EQ(testing::ReadFile(SessionDisplayIndexPath(Path())), index_before) << c.Name;
    EXPECT_FALSE(result->ContentFingerprint.empty()) << c.Name;
  }
}

TEST_F(ListingRepairRunTest, ASessionChangedDuringTheReplayIsLeftAlone) {
  Store(Conversation(1), /*with_projection=*/false);
  fs::remove(SessionDisplayIndexPath(Path()));  // leaves only the replay
  const std::string meta_before = testing::ReadFile(Path() + ".meta");
  base::Result<SessionListingRepairResult> result = Repair({.AfterLoad = [&] {
    std::ofstream(Path(), std::ios::app) << "\n";  // another writer appends
  }});
  ASSERT_TRUE(result.has_value()) << ErrorOf(result).Message();
  EXPECT_EQ(result->Status, kListingRepairSourceChanged);
  EXPECT_EQ(testing::ReadFile(Path() + ".meta"), meta_before);
}

TEST_F(ListingRepairRunTest, ALogPastTheReplayLimitsIsNotVouchedFor) {
  Store(Conversation(2), /*with_projection=*/false);
  fs::remove(SessionDisplayIndexPath(Path()));  // leaves only the replay
  const std::string meta_before = testing::ReadFile(Path() + ".meta");
  // Loading reads the checkpoint instead, which may lag the log.
  base::Result<SessionListingRepairResult> result =
      Repair({.Limits = eventlog::ReplayLimits{.EncodedBytes = 16}});
  ASSERT_TRUE(result.has_value()) << ErrorOf(result).Message();
  EXPECT_EQ(result->Status, kListingRepairDamaged);
  EXPECT_EQ(testing::ReadFile(Path() + ".meta"), meta_before);
}

TEST_F(ListingRepairRunTest, ABusyOrCancelledRepairFailsAtOnce) {
  Store(Conversation(1), false);
  {
    base::Result<lease::SessionLockFile> saving = lease::TryLockSessionFile(Path());
    ASSERT_TRUE(saving.has_value());
    EXPECT_EQ(ErrorOf(Repair()), kErrSessionListingRepairBusy);
  }
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  base::Result<SessionListingRepairResult> cancelled = RepairSessionListingProjection(ctx, Path());
  EXPECT_TRUE(base::Is(ErrorOf(cancelled), base::kErrCanceled));
  EXPECT_TRUE(base::Is(ErrorOf(RepairSessionListingProjection(base::Background(), " ")),
                       lease::kErrEmptySessionPath));
}

TEST(ListingRepairErrorTest, ErrorClasses) {
  const base::Error io =
      base::Wrap(base::OsErrorFrom("read", "/s/a.jsonl", EIO), "decode /s/a.jsonl");
  struct Case {
    const char* Name;
    base::Error Err;
    bool Unsupported;
    bool Damaged;
  } cases[] = {
      {"replay limits", base::Make<eventlog::SessionReplayLimitError>("/s", "messages", 5, 4), true,
       false},
      {"newer schema", eventlog::SessionEventLogTooNewError("/s", 9), true, false},
      {"unknown event type", base::New("decode session event log /s: unsupported event type \"x\""),
       true, true},
      {"undecodable transcript", base::New("decode /s/a.jsonl: invalid json"), false, true},
      {"an i/o error whose text says decode", io, false, false},
      {"anything else", base::New("lock session file: busy"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnsupportedSessionRepairError(c.Err), c.Unsupported) << c.Name;
    EXPECT_EQ(IsDamagedSessionRepairError(c.Err), c.Damaged) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::session::listing
