// Reclaiming recovery branches: which branches a parent covers, which the
// automatic reclaim may take (idle, unchanged, unleased), and the guarded
// operations that trash or re-parent them.
#include "session/recovery/recovery_reclaim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "session/content_digest.h"
#include "session/conversation_test_util.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/lease/lease_peer_test_util.h"
#include "session/lease/lock_files.h"
#include "session/lease/session_lease.h"
#include "session/listing/cleanup_marker.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testutil::Conversation;
using testutil::DigestHex;
using transcript::Message;

[[maybe_unused]] ::testing::Environment* const kLeasePeerEnvironment =
    ::testing::AddGlobalTestEnvironment(new lease::testutil::LeasePeerEnvironment);

TEST(MessagesCoverTest, APrefixCoversModuloOneRefreshedSystemPrompt) {
  const std::vector<Message> two = Conversation(2);
  const std::vector<Message> one = Conversation(1);
  const std::vector<Message> refreshed = Conversation(2, "new prompt");
  const std::vector<Message> bare = Conversation(1, "");
  const std::vector<Message> none;
  std::vector<Message> changed = Conversation(2);
  changed[1].Content = "another question";
  struct Case {
    std::string Name;
    const std::vector<Message>& Covering;
    const std::vector<Message>& Covered;
    bool Covers;
  };
  const std::vector<Case> cases = {
      {"equal", two, two, true},
      {"longer", two, one, true},
      {"shorter", one, two, false},
      {"refreshed system prompt", refreshed, one, true},
      {"system prompt on one side only", bare, one, true},
      {"a changed message", changed, one, false},
      {"nothing is covered by anything", one, none, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessagesCover(c.Covering, c.Covered), c.Covers) << c.Name;
  }
}

class RecoveryReclaimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSession(Parent(), Conversation(3));
    WriteSession(Branch(), Conversation(2));
    WriteBranchMeta({});
  }

  std::string Folder() const { return dir_.Path().string(); }
  std::string Parent() const { return dir_.Join("a.jsonl"); }
  std::string Branch() const { return dir_.Join("a-recovery-0123456789abcdef.jsonl"); }

  static void WriteSession(const std::string& path, const std::vector<Message>& list) {
    ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), path, list));
  }

  // The branch's recovery metadata, updated 25 hours before now unless
  // edit says otherwise.
  void WriteBranchMeta(const std::function<void(eventlog::BranchMeta&)>& edit) {
    eventlog::BranchMeta meta{.ParentId = "a",
                              .UpdatedAt = clock_.Now() - std::chrono::hours(25),
                              .Recovered = true,
                              .RecoveryDigest = DigestHex(Conversation(2)),
                              .RecoveryDepth = 1};
    if (edit) edit(meta);
    base::Result<std::string> text = eventlog::EncodeBranchMeta(meta);
    ASSERT_TRUE(text.has_value());
    std::ofstream(eventlog::BranchMetaPath(Branch()), std::ios::trunc) << *text;
  }

  RecoveryReclaimOptions Options() { return {.Ops = nullptr, .Clock = &clock_, .Trash = {}}; }

  static void SetModified(const std::string& path, base::WallTime when) {
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  }

  bool InTrash(const std::string& path) const {
    return fs::exists(dir_.Join(".trash/" + fs::path(path).filename().string() + "/" +
                                fs::path(path).filename().string()));
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
};

TEST_F(RecoveryReclaimTest, OnlyIdleUnchangedUnleasedCoveredBranchesAreReclaimable) {
  struct Case {
    std::string Name;
    std::function<void()> Arrange;
    bool Listed;
  };
  const std::vector<Case> cases = {
      {"covered and idle", [] {}, true},
      {"idle for 23 hours",
       [&] {
         WriteBranchMeta(
             [&](eventlog::BranchMeta& m) { m.UpdatedAt = clock_.Now() - std::chrono::hours(23); });
       },
       false},
      {"no updated time, an old file",
       [&] {
         WriteBranchMeta([](eventlog::BranchMeta& m) { m.UpdatedAt = base::kZeroTime; });
         SetModified(Branch(), clock_.Now() - std::chrono::hours(30));
       },
       true},
      {"no updated time, a fresh file",
       [&] { WriteBranchMeta([](eventlog::BranchMeta& m) { m.UpdatedAt = base::kZeroTime; }); },
       false},
      {"changed after recovery", [&] { WriteSession(Branch(), Conversation(1)); }, false},
      {"parent missing", [&] { fs::remove(Parent()); }, false},
      {"parent pending cleanup",
       [&] { ASSERT_TRUE(listing::MarkCleanupPending(Parent(), "delete")); }, false},
      {"parent with a refreshed system prompt",
       [&] { WriteSession(Parent(), Conversation(3, "x")); }, true},
      {"parent diverged",
       [&] {
         std::vector<Message> other = Conversation(3);
         other[3].Content = "elsewhere";
         WriteSession(Parent(), other);
       },
       false},
      {"parent shorter", [&] { WriteSession(Parent(), Conversation(1)); }, false},
      {"parent equal", [&] { WriteSession(Parent(), Conversation(2)); }, true},
      {"not a recovered branch",
       [&] { WriteBranchMeta([](eventlog::BranchMeta& m) { m.Recovered = false; }); }, false},
      {"no recovery digest",
       [&] { WriteBranchMeta([](eventlog::BranchMeta& m) { m.RecoveryDigest.clear(); }); }, false},
      {"its own parent",
       [&] {
         WriteBranchMeta(
             [](eventlog::BranchMeta& m) { m.ParentId = "a-recovery-0123456789abcdef"; });
       },
       false},
      {"no metadata", [&] { fs::remove(eventlog::BranchMetaPath(Branch())); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    SetUp();
    c.Arrange();
    base::Result<std::vector<std::string>> listed =
        ReclaimableRecoveryBranches(Folder(), clock_.Now(), kRecoveryBranchSafetyGrace);
    ASSERT_TRUE(listed.has_value()) << listed.error().Message();
    EXPECT_EQ(*listed, c.Listed ? std::vector<std::string>{Branch()} : std::vector<std::string>{});
    ASSERT_TRUE(listing::ClearCleanupPending(Parent()));
  }
}

TEST_F(RecoveryReclaimTest, ALeasedBranchIsNotListedAndALeasedParentIsNotTrashed) {
  {
    base::Result<std::shared_ptr<lease::SessionLease>> lease =
        lease::TryAcquireSessionLease(Branch(), clock_);
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    base::Result<std::vector<std::string>> listed =
        ReclaimableRecoveryBranches(Folder(), clock_.Now(), kRecoveryBranchSafetyGrace);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());
    EXPECT_TRUE(SessionLeaseHeld(Branch()));
    (*lease)->Release();
  }
  EXPECT_FALSE(SessionLeaseHeld(Branch()));
  {
    base::Result<std::shared_ptr<lease::SessionLease>> lease =
        lease::TryAcquireSessionLease(Parent(), clock_);
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    base::Result<void> trashed = TrashCoveredRecoveryBranch(Branch(), Folder(), true, Options());
    ASSERT_FALSE(trashed.has_value());
    EXPECT_TRUE(base::Is(trashed.error(), lease::kErrSessionLeaseHeld))
        << trashed.error().Message();
    EXPECT_TRUE(fs::exists(Branch()));
    (*lease)->Release();
  }
  EXPECT_EQ(ReclaimRecoveryBranches(Folder(), Options()), std::vector<std::string>{Branch()});
  EXPECT_FALSE(fs::exists(Branch()));
  EXPECT_TRUE(InTrash(Branch()));
  EXPECT_TRUE(fs::exists(Parent()));
}

TEST_F(RecoveryReclaimTest, ALeaseHeldByAnotherInstanceKeepsBothSessions) {
  // The lease peer (lease_peer_test_util.h): "acquire <path>" answers "held".
  testing::PeerProcess other("session-lease-peer", lease::testutil::kLeasePeerEnv, "1");
  ASSERT_EQ(other.Ask("acquire " + Branch()), "held");
  base::Result<std::vector<std::string>> listed =
      ReclaimableRecoveryBranches(Folder(), clock_.Now(), kRecoveryBranchSafetyGrace);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(SessionLeaseHeld(Branch()));
  base::Result<void> branch_busy = TrashCoveredRecoveryBranch(Branch(), Folder(), true, Options());
  ASSERT_FALSE(branch_busy.has_value());
  EXPECT_TRUE(base::Is(branch_busy.error(), lease::kErrSessionLeaseHeld))
      << branch_busy.error().Message();
  ASSERT_EQ(other.Ask("release"), "released");

  ASSERT_EQ(other.Ask("acquire " + Parent()), "held");
  base::Result<void> parent_busy = TrashCoveredRecoveryBranch(Branch(), Folder(), true, Options());
  ASSERT_FALSE(parent_busy.has_value());
  EXPECT_TRUE(base::Is(parent_busy.error(), lease::kErrSessionLeaseHeld))
      << parent_busy.error().Message();
  EXPECT_TRUE(fs::exists(Branch()));
  EXPECT_FALSE(fs::exists(dir_.Join(".trash")));
}

TEST_F(RecoveryReclaimTest, TrashingACoveredBranchChecksPlaceNameGraceAndCoverage) {
  struct Case {
    std::string Name;
    std::function<void()> Arrange;
    std::string Branch;
    std::string Folder;
    bool EnforceGrace;
    std::string Error;  // empty: trashed
  };
  const std::string other_dir = dir_.Join("other");
  const std::vector<Case> cases = {
      {"outside the folder", [] {}, Branch(), other_dir, true,
       "recovery branch must be a direct child of its session directory"},
      {"not a transcript name", [] {}, dir_.Join("a.events.jsonl"), Folder(), true,
       "invalid recovery session path"},
      {"parent missing", [&] { fs::remove(Parent()); }, Branch(), Folder(), true,
       "recovery branch is not covered by its parent"},
      {"no metadata", [&] { fs::remove(eventlog::BranchMetaPath(Branch())); }, Branch(), Folder(),
       false, "recovery branch is not covered by its parent"},
      {"inside the grace period",
       [&] {
         WriteBranchMeta(
             [&](eventlog::BranchMeta& m) { m.UpdatedAt = clock_.Now() - std::chrono::hours(1); });
       },
       Branch(), Folder(), true, "recovery branch is still inside its safety grace period"},
      {"grace not enforced",
       [&] { WriteBranchMeta([&](eventlog::BranchMeta& m) { m.UpdatedAt = clock_.Now(); }); },
       Branch(), Folder(), false, ""},
      {"covered and idle", [] {}, Branch(), Folder(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    SetUp();
    c.Arrange();
    base::Result<void> trashed =
        TrashCoveredRecoveryBranch(c.Branch, c.Folder, c.EnforceGrace, Options());
    if (c.Error.empty()) {
      ASSERT_TRUE(trashed.has_value()) << trashed.error().Message();
      EXPECT_TRUE(InTrash(Branch()));
      EXPECT_FALSE(fs::exists(Branch()));
    } else {
      ASSERT_FALSE(trashed.has_value());
      EXPECT_EQ(trashed.error().Message(), c.Error);
      EXPECT_TRUE(fs::exists(Branch()));
      EXPECT_FALSE(fs::exists(dir_.Join(".trash")));
    }
    // Every guard is gone again.
    EXPECT_TRUE(lease::TryAcquireSessionRemovalGuard(Parent()).has_value());
  }
}

TEST_F(RecoveryReclaimTest, ABranchCoveredByAChosenSessionIsTrashed) {
  const std::string chosen = dir_.Join("b.jsonl");
  WriteSession(chosen, Conversation(4));
  // Not covered by a session that lacks its content.
  base::Result<void> refused = TrashRecoveryBranchCoveredBy(chosen, Branch(), Folder(), Options());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "recovery branch is not covered by its parent");
  {
    base::Result<lease::SessionRemovalGuard> held = lease::TryAcquireSessionRemovalGuard(chosen);
    ASSERT_TRUE(held.has_value());
    base::Result<void> busy = TrashRecoveryBranchCoveredBy(Branch(), chosen, Folder(), Options());
    ASSERT_FALSE(busy.has_value());
    EXPECT_TRUE(base::Is(busy.error(), lease::kErrSessionLeaseHeld)) << busy.error().Message();
  }
  ASSERT_TRUE(TrashRecoveryBranchCoveredBy(Branch(), chosen, Folder(), Options()));
  EXPECT_TRUE(InTrash(Branch()));
  EXPECT_TRUE(fs::exists(chosen));
}

TEST_F(RecoveryReclaimTest, ReparentingSetsOnlyTheParentAndDepth) {
  const std::string canonical = dir_.Join("c.jsonl");
  WriteSession(canonical, Conversation(1));
  WriteBranchMeta([](eventlog::BranchMeta& m) {
    m.ParentId = "old";
    m.RecoveryDepth = 3;
  });
  base::Result<std::optional<eventlog::BranchMeta>> before = eventlog::LoadBranchMeta(Branch());
  ASSERT_TRUE(before.has_value() && before->has_value());
  for (const std::string& bad : {"", "x/c", "a-recovery-0123456789abcdef", "d"}) {
    base::Result<void> refused = ReparentRecoveryCanonical(Branch(), bad, Folder(), Options());
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().Message(), "recovery branch is not covered by its parent") << bad;
  }
  ASSERT_TRUE(ReparentRecoveryCanonical(Branch(), " c ", Folder(), Options()));
  base::Result<std::optional<eventlog::BranchMeta>> after = eventlog::LoadBranchMeta(Branch());
  ASSERT_TRUE(after.has_value() && after->has_value());
  EXPECT_EQ((*after)->ParentId, "c");
  EXPECT_EQ((*after)->RecoveryDepth, 1);
  EXPECT_EQ((*after)->UpdatedAt, (*before)->UpdatedAt);
  EXPECT_EQ((*after)->RecoveryDigest, (*before)->RecoveryDigest);
  EXPECT_TRUE(fs::exists(Branch()));
}

TEST_F(RecoveryReclaimTest, ContentSnapshotsAreOnlyForCleanLoads) {
  std::optional<SessionContentSnapshot> snapshot = LoadSessionContentSnapshot(Branch());
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->MatchesDigest(" " + DigestHex(Conversation(2)) + "\n"));
  EXPECT_FALSE(snapshot->MatchesDigest(""));
  EXPECT_TRUE(SessionContentCovers(Parent(), Branch()));
  EXPECT_FALSE(SessionContentCovers(Branch(), Parent()));
  EXPECT_FALSE(SessionContentCovers(Parent(), dir_.Join("missing.jsonl")));
  dir_.WriteFile("broken.jsonl", "{not json\n");
  EXPECT_FALSE(LoadSessionContentSnapshot(dir_.Join("broken.jsonl")).has_value());
}

}  // namespace
}  // namespace quillmar::session::recovery
