// The listing projection in the branch metadata: when it counts as fresh,
// the revision a save reserves before writing content, and the projection
// stamped after the commit only for exactly what was committed.
#include "session/listing/listing_projection.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/log.h"
#include "fileutil/file_ops.h"
#include "fileutil/replace_hooks.h"
#include "session/content_digest.h"
#include "session/conversation_test_util.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/lease/lock_files.h"
#include "session/lease/writer_id.h"
#include "session/listing/session_listing.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

using testing::ErrorOf;
using testutil::Conversation;
using testutil::DigestHex;

TEST(ListingProjectionFreshTest, Table) {
  const std::string d = std::string(64, 'a');
  struct Case {
    const char* Name;
    int64_t Schema, Turns, Revision, ListingRevision;
    std::string Digest, ListingDigest;
    bool Fresh;
  } cases[] = {
      {"never written", 0, 0, 0, 0, "", "", false},
      {"invalidated by a reservation", 0, 3, 5, 4, d, d, false},
      {"written at the recorded revision", 2, 3, 5, 5, d, d, true},
      {"digests compared after trimming", 2, 3, 5, 5, " " + d + "\n", d, true},
      {"written at an older revision", 2, 3, 5, 4, d, d, false},
      {"written for another digest", 2, 3, 5, 5, d, std::string(64, 'b'), false},
      {"revision without a digest", 2, 3, 5, 5, "", "", false},
      {"no revision recorded anywhere", 2, 3, 0, 0, "", "", true},
      {"listing digest without a revision", 2, 3, 0, 0, "", d, false},
      {"fresh with no turns in the current schema", 2, 0, 5, 5, d, d, true},
      {"first schema, no turns, matching revisions", 1, 0, 5, 5, d, d, false},
      {"first schema with turns and no revision fields", 1, 3, 0, 0, "", "", true},
      {"negative schema", -1, 3, 0, 0, "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionListingProjectionFresh(c.Schema, c.Turns, c.Revision, c.ListingRevision,
                                            c.Digest, c.ListingDigest),
              c.Fresh)
        << c.Name;
    SessionOrderInfo order{.Turns = c.Turns,
                           .SchemaVersion = c.Schema,
                           .Revision = c.Revision,
                           .ContentDigest = c.Digest,
                           .ListingRevision = c.ListingRevision,
                           .ListingContentDigest = c.ListingDigest};
    EXPECT_EQ(order.ListingProjectionFresh(), c.Fresh) << c.Name;
  }
}

class ListingProjectionTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }
  eventlog::BranchMeta Meta() {
    base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(Path());
    EXPECT_TRUE(meta && meta->has_value());
    return meta && *meta ? **meta : eventlog::BranchMeta();
  }
  // Stores list as committed content: checkpoint, then its revision and
  // digest in the metadata, as a save records them.
  int64_t Commit(const std::vector<Message>& list, int64_t reserved) {
    EXPECT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), list));
    base::Result<DigestAndSize> digest = DigestAndSizeSessionMessages(list);
    EXPECT_TRUE(digest.has_value());
    base::Result<int64_t> recorded = eventlog::RecordSessionContentRevision(
        writer_, Path(), std::max<int64_t>(reserved - 1, 0), reserved, digest->Digest);
    EXPECT_TRUE(recorded.has_value()) << ErrorOf(recorded).Message();
    return recorded.value_or(0);
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
  eventlog::BranchMetaWriter writer_{fileutil::DefaultFileOps(), clock_};
};

TEST_F(ListingProjectionTest, ABrandNewSessionReservesNothing) {
  base::Result<int64_t> reserved = InvalidateSessionListingProjection(Path(), writer_);
  ASSERT_TRUE(reserved.has_value()) << ErrorOf(reserved).Message();
  EXPECT_EQ(*reserved, 0);
  EXPECT_FALSE(std::filesystem::exists(Path() + ".meta"))
      << "nothing to invalidate, nothing written";

  // The first commit still ends with a fresh projection.
  const std::vector<Message> list = Conversation(2);
  const int64_t revision = Commit(list, 0);
  EXPECT_EQ(revision, 1);
  PersistSessionListingProjection(Path(), list, revision, DigestHex(list), writer_);
  const eventlog::BranchMeta meta = Meta();
  EXPECT_TRUE(ListingProjectionFresh(meta));
  EXPECT_EQ(meta.Turns, 2);
  EXPECT_EQ(meta.Preview, "question 0");
  EXPECT_EQ(meta.SchemaVersion, kListingProjectionSchema);
}

TEST_F(ListingProjectionTest, ASaveReservesTheNextRevisionAndStampsWhatItCommitted) {
  const std::vector<Message> first = Conversation(1);
  PersistSessionListingProjection(Path(), first, Commit(first, 0), DigestHex(first), writer_);
  ASSERT_TRUE(ListingProjectionFresh(Meta()));
  const base::WallTime updated = Meta().UpdatedAt;
  clock_.Advance(std::chrono::minutes(5));

  base::Result<int64_t> reserved = InvalidateSessionListingProjection(Path(), writer_);
  ASSERT_TRUE(reserved.has_value()) << ErrorOf(reserved).Message();
  EXPECT_EQ(*reserved, 2);
  eventlog::BranchMeta meta = Meta();
  EXPECT_EQ(meta.Revision, 2);
  EXPECT_EQ(meta.SchemaVersion, 0);
  EXPECT_EQ(meta.WriterId, lease::ProcessWriterId());
  EXPECT_EQ(meta.UpdatedAt, updated) << "a reservation is no activity";
  EXPECT_FALSE(ListingProjectionFresh(meta)) << "reserved content must not list the old counts";
  EXPECT_EQ(meta.Preview, "question 0") << "the old preview stays for the stale row";

  const std::vector<Message> second = Conversation(3);
  const int64_t committed = Commit(second, *reserved);
  ASSERT_EQ(committed, 2) << "the commit records its digest at the reserved revision";
  PersistSessionListingProjection(Path(), second, committed, DigestHex(second), writer_);
  meta = Meta();
  EXPECT_TRUE(ListingProjectionFresh(meta));
  EXPECT_EQ(meta.Turns, 3);
  EXPECT_EQ(meta.ListingRevision, 2);
  EXPECT_EQ(meta.ListingContentDigest, DigestHex(second));
  EXPECT_EQ(meta.UpdatedAt, updated);
}

TEST_F(ListingProjectionTest, AProjectionForContentNoLongerOnDiskIsNotWritten) {
  const std::vector<Message> ours = Conversation(1);
  const int64_t revision = Commit(ours, 0);
  // Another writer saves between our commit and our projection write.
  const std::vector<Message> theirs = Conversation(4);
  base::Result<int64_t> reserved = InvalidateSessionListingProjection(Path(), writer_);
  ASSERT_TRUE(reserved.has_value());
  Commit(theirs, *reserved);

  struct Case {
    const char* Name;
    int64_t Revision;
    std::string Digest;
  } cases[] = {
      {"our older revision", revision, DigestHex(ours)},
      {"their revision with our digest", *reserved, DigestHex(ours)},
      {"no revision", 0, DigestHex(theirs)},
  };
  for (const Case& c : cases) {
    PersistSessionListingProjection(Path(), ours, c.Revision, c.Digest, writer_);
    const eventlog::BranchMeta meta = Meta();
    EXPECT_FALSE(ListingProjectionFresh(meta)) << c.Name;
    EXPECT_EQ(meta.Revision, *reserved) << c.Name;
    EXPECT_EQ(meta.ContentDigest, DigestHex(theirs)) << c.Name;
  }
}

TEST_F(ListingProjectionTest, AnExhaustedRevisionFailsTheReservationAndChangesNothing) {
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), Conversation(1)));
  eventlog::BranchMeta full{.Revision = std::numeric_limits<int64_t>::max(),
                            .ContentDigest = DigestHex(Conversation(1))};
  WriteListingProjection(full, "question 0", 1);
  ASSERT_TRUE(writer_.Save(Path(), full));

  base::Result<int64_t> reserved = InvalidateSessionListingProjection(Path(), writer_);
  EXPECT_TRUE(base::Is(ErrorOf(reserved), eventlog::kErrSessionRevisionExhausted));
  EXPECT_EQ(ErrorOf(reserved).Message(),
            "invalidate session listing projection: session revision exhausted");
  const eventlog::BranchMeta meta = Meta();
  EXPECT_EQ(meta.Revision, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(ListingProjectionFresh(meta));
}

// A projection write that fails leaves the session listed as not yet
// counted; the save that called it is not failed.
TEST_F(ListingProjectionTest, AFailedProjectionWriteIsDeferredNotFatal) {
  const std::vector<Message> list = Conversation(2);
  const int64_t revision = Commit(list, 0);

  class FailingRenames : public fileutil::ForwardingFileOps {
   public:
    int Rename(const std::string&, const std::string&) override {
      errno = EIO;
      return -1;
    }
  } failing;
  fileutil::ScopedReplaceHooks no_waits{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};
  eventlog::BranchMetaWriter broken(failing, clock_);

  auto log = std::make_shared<base::CapturedLog>();
  {
    base::ScopedLogSink capture(log);
    PersistSessionListingProjection(Path(), list, revision, DigestHex(list), broken);
  }
  const std::vector<base::LogRecord> records = log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Level, base::LogLevel::kWarn);
  EXPECT_EQ(records[0].Message, "session: listing metadata update deferred");
  ASSERT_EQ(records[0].Attrs.size(), 2u);
  EXPECT_EQ(records[0].Attrs[0].Key(), "path");
  EXPECT_EQ(records[0].Attrs[1].Key(), "err");

  EXPECT_FALSE(ListingProjectionFresh(Meta()));
  base::Result<std::vector<SessionInfo>> rows = ListSessionsByIdWithRecoveryPreferenceResolver(
      dir_.Join("sessions"), std::vector<std::string>{"s"}, nullptr);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u) << "a session whose projection could not be written stays listed";
  EXPECT_FALSE((*rows)[0].CountsKnown);
}

TEST_F(ListingProjectionTest, MarkingPersistedRecordsTheBaselineAndTheProjection) {
  const std::vector<Message> list = Conversation(2);
  const int64_t revision = Commit(list, 0);
  base::Result<DigestAndSize> digest = DigestAndSizeSessionMessages(list);
  ASSERT_TRUE(digest.has_value());

  Session session;
  session.AddBatch(list);
  MarkPersistedWithListing(session,
                           BaselineUpdate{.Path = Path(),
                                          .Version = session.TranscriptVersion(),
                                          .Revision = revision,
                                          .RevisionKnown = true,
                                          .SaveVerified = true,
                                          .Digest = digest->Digest},
                           list, writer_);
  EXPECT_FALSE(session.HasUnsavedChanges(Path()));
  std::optional<PersistedState> state = session.PersistedStateFor(Path());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->Revision, revision);
  const eventlog::BranchMeta meta = Meta();
  EXPECT_TRUE(ListingProjectionFresh(meta));
  EXPECT_EQ(meta.Turns, 2);
}

PersistedState Baseline(const std::vector<Message>& list, int64_t revision, bool known) {
  return PersistedState{.DigestHex = DigestHex(list), .Revision = revision, .RevisionKnown = known};
}

TEST_F(ListingProjectionTest, TheControllerUpdatesOnlyTheSessionItSaved) {
  const std::vector<Message> saved = Conversation(2);
  const int64_t revision = Commit(saved, 0);
  ASSERT_TRUE(writer_.SetModelPreserveUpdated(Path(), "old-model"));
  const base::WallTime updated = Meta().UpdatedAt;
  clock_.Advance(std::chrono::minutes(1));

  base::Result<bool> applied = UpdateSessionListingProjectionIfCurrent(
      Path(), "  new-model ", "shown preview", 7, /*touch=*/false, Baseline(saved, revision, true),
      writer_);
  ASSERT_TRUE(applied.has_value()) << ErrorOf(applied).Message();
  EXPECT_TRUE(*applied);
  eventlog::BranchMeta meta = Meta();
  EXPECT_TRUE(ListingProjectionFresh(meta));
  EXPECT_EQ(meta.Preview, "shown preview");
  EXPECT_EQ(meta.Turns, 7);
  EXPECT_EQ(meta.Model, "new-model");
  EXPECT_EQ(meta.UpdatedAt, updated);

  applied = UpdateSessionListingProjectionIfCurrent(Path(), " ", "again", 8, /*touch=*/true,
                                                    Baseline(saved, revision, true), writer_);
  ASSERT_TRUE(applied.has_value() && *applied);
  meta = Meta();
  EXPECT_EQ(meta.Model, "new-model") << "a blank model leaves it alone";
  EXPECT_EQ(meta.UpdatedAt, clock_.Now());

  struct Case {
    const char* Name;
    PersistedState Baseline;
  } stale[] = {
      {"another digest", Baseline(Conversation(1), revision, true)},
      {"another revision", Baseline(saved, revision + 1, true)},
      {"revision unknown while the metadata records one", Baseline(saved, 0, false)},
  };
  for (const Case& c : stale) {
    applied = UpdateSessionListingProjectionIfCurrent(Path(), "m", "wrong", 99, false, c.Baseline,
                                                      writer_);
    ASSERT_TRUE(applied.has_value()) << c.Name << ": " << ErrorOf(applied).Message();
    EXPECT_FALSE(*applied) << c.Name;
    EXPECT_EQ(Meta().Turns, 8) << c.Name;
  }

  // Another process saves after the controller's snapshot.
  base::Result<int64_t> reserved = InvalidateSessionListingProjection(Path(), writer_);
  ASSERT_TRUE(reserved.has_value());
  Commit(Conversation(3), *reserved);
  applied = UpdateSessionListingProjectionIfCurrent(Path(), "m", "wrong", 99, false,
                                                    Baseline(saved, revision, true), writer_);
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(*applied);
  EXPECT_FALSE(ListingProjectionFresh(Meta()));
  EXPECT_TRUE(base::Is(ErrorOf(UpdateSessionListingProjectionIfCurrent(
                           " ", "m", "p", 1, false, Baseline(saved, revision, true), writer_)),
                       lease::kErrEmptySessionPath));
}

TEST_F(ListingProjectionTest, AnUnknownRevisionMatchesOnlyMetadataWithoutOne) {
  const std::vector<Message> saved = Conversation(1);
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), saved));
  base::Result<bool> applied = UpdateSessionListingProjectionIfCurrent(
      Path(), "", "preview", 1, false, Baseline(saved, 0, false), writer_);
  ASSERT_TRUE(applied.has_value()) << ErrorOf(applied).Message();
  EXPECT_TRUE(*applied);
  const eventlog::BranchMeta meta = Meta();
  EXPECT_EQ(meta.Revision, 0);
  EXPECT_TRUE(ListingProjectionFresh(meta)) << "no revision anywhere counts as fresh";
  EXPECT_EQ(meta.Preview, "preview");
}

}  // namespace
}  // namespace quillmar::session::listing
