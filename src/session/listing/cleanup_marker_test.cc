// Cleanup markers: what marking writes, what listing reads back (whatever
// encoding a marker was saved in), and the visibility rule.
#include "session/listing/cleanup_marker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

TEST(CleanupMarkerTest, MarkingHidesASessionUntilCleared) {
  testing::TempDir dir;
  base::FakeClock clock(base::WallTime(std::chrono::milliseconds(1'800'000'000'123)));
  const std::string session = dir.Join("sub/a.jsonl");
  EXPECT_TRUE(IsVisibleSession(session));
  ASSERT_TRUE(MarkCleanupPending(session, "  delete ", fileutil::DefaultFileOps(), clock));
  EXPECT_FALSE(IsVisibleSession(session));
  EXPECT_TRUE(IsCleanupPending(session));
  const std::string marker = dir.Join("sub/a.cleanup-pending.json");
  EXPECT_EQ(testing::ReadFile(marker),
            "{\n  \"operation\": \"delete\",\n  \"createdAt\": 1800000000123\n}");
  struct stat info {};
  ASSERT_EQ(::stat(marker.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(ClearCleanupPending(session));
  ASSERT_TRUE(ClearCleanupPending(session)) << "a missing marker is fine";
  EXPECT_TRUE(IsVisibleSession(session));

  // A blank path has no marker and is never visible.
  ASSERT_TRUE(MarkCleanupPending("  ", "clear"));
  EXPECT_FALSE(IsCleanupPending("  "));
  EXPECT_FALSE(IsVisibleSession("  "));
}

TEST(CleanupMarkerTest, ListingReadsEveryMarkerInSessionOrder) {
  testing::TempDir dir;
  dir.WriteFile("b.cleanup-pending.json", "{\"operation\":\"clear\",\"createdAt\":5}");
  dir.WriteFile("a.cleanup-pending.json", " \n ");
  // UTF-16 with a byte-order mark, as an editor on another system may save it.
  const std::string text = "{\"operation\":\"recovery-trash:x\",\"createdAt\":7}";
  std::string utf16 = "\xff\xfe";
  for (char c : text) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  dir.WriteFile("c.cleanup-pending.json", utf16);
  dir.WriteFile("d.jsonl", "");
  std::filesystem::create_directory(dir.Join("e.cleanup-pending.json"));

  base::Result<std::vector<CleanupPendingInfo>> listed = ListCleanupPending(dir.Path().string());
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].SessionPath, dir.Join("a.jsonl"));
  EXPECT_EQ((*listed)[0].Meta.Operation, "");
  EXPECT_EQ((*listed)[1].Meta.Operation, "clear");
  EXPECT_EQ((*listed)[1].Meta.CreatedAt, 5);
  EXPECT_EQ((*listed)[1].MarkerPath, dir.Join("b.cleanup-pending.json"));
  EXPECT_EQ((*listed)[2].Meta.Operation, "recovery-trash:x");

  EXPECT_TRUE(ListCleanupPending(dir.Join("missing"))->empty());
  EXPECT_TRUE(ListCleanupPending(" ")->empty());

  dir.WriteFile("f.cleanup-pending.json", "{bad");
  base::Result<std::vector<CleanupPendingInfo>> bad = ListCleanupPending(dir.Path().string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("read cleanup-pending marker " +
                                                dir.Join("f.cleanup-pending.json") + ": "))
      << bad.error().Message();
}

}  // namespace
}  // namespace quillmar::session::listing
