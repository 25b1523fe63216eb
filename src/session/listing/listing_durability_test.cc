// The listing across a save cut short by a power cut at every step of its
// metadata writes (the revision reservation, the checkpoint, the recorded
// revision, the projection): the session is always listed, and whenever a
// row claims known counts they are those of the content its metadata names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/log.h"
#include "fileutil/replace_hooks.h"
#include "session/content_digest.h"
#include "session/conversation_test_util.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/listing/listing_projection.h"
#include "session/listing/session_listing.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::PowerCutFileOps;
using testutil::Conversation;
using testutil::Digest;

TEST(ListingDurabilityTest, AnInterruptedSaveNeverHidesTheSessionOrShowsWrongCounts) {
  fileutil::ScopedReplaceHooks no_waits{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};
  // Deferred projection writes warn; the sweep makes many.
  base::ScopedLogSink quiet(std::make_shared<base::CapturedLog>());
  testing::TempDir dir;
  base::FakeClock clock;
  const std::string path = dir.Join("sessions/s.jsonl");
  const std::vector<Message> before = Conversation(1);
  const std::vector<Message> after = Conversation(3);
  const std::string before_hex = base::HexEncode(Digest(before));
  const std::string after_hex = base::HexEncode(Digest(after));
  bool recorded = false;

  testing::fsfault::ForEachPowerCut(
      dir.Path().string(),
      [&] {
        for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove_all(entry.path());
        recorded = false;
        eventlog::BranchMetaWriter setup(fileutil::DefaultFileOps(), clock);
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), path, before));
        ASSERT_TRUE(eventlog::RecordSessionContentRevision(setup, path, 0, 0, Digest(before)));
        PersistSessionListingProjection(path, before, 1, before_hex, setup);
      },
      [&](PowerCutFileOps& ops) {
        eventlog::BranchMetaWriter writer(ops, clock);
        base::Result<int64_t> reserved = InvalidateSessionListingProjection(path, writer);
        if (!reserved) return;
        if (!eventlog::WriteSessionMessages(base::Background(), path, after, ops)) return;
        base::Result<int64_t> revision =
            eventlog::RecordSessionContentRevision(writer, path, 1, *reserved, Digest(after));
        if (!revision) return;
        recorded = true;
        PersistSessionListingProjection(path, after, *revision, after_hex, writer);
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir crashed;
        tree.WriteTo(crashed.Path().string());
        const std::string folder = crashed.Join("sessions");
        base::Result<std::vector<SessionOrderInfo>> order =
            ListSessionOrderWithRecoveryPreferenceResolver(folder, nullptr);
        ASSERT_TRUE(order.has_value()) << order.error().Message();
        const std::vector<SessionInfo> rows = SessionInfosFromOrder(*order);
        ASSERT_EQ(rows.size(), 1u) << "the session disappeared from the list";
        ASSERT_EQ(order->size(), 1u);
        const SessionOrderInfo& info = (*order)[0];
        if (recorded) {
          EXPECT_EQ(info.ContentDigest, after_hex) << "an acknowledged revision was lost";
        }
        if (rows[0].CountsKnown) {
          const int expected = info.ContentDigest == after_hex ? 3 : 1;
          EXPECT_EQ(rows[0].Turns, expected) << "counts of content the metadata does not name";
        }
      });
}

}  // namespace
}  // namespace quillmar::session::listing
