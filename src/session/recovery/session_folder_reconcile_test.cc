// The pass over a session folder at runtime start: which lock sidecars it
// deletes and which it leaves to their holders, how it drives cleanup
// markers (order, failures, the recovery-trash ones), and that over-long
// sessions are renamed on the way.
#include "session/recovery/session_folder_reconcile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "fileutil/file_ops.h"
#include "pathidentity/canonical_path.h"
#include "session/eventlog/atomic_write_context.h"
#include "session/eventlog/checkpoint.h"
#include "session/lease/lock_files.h"
#include "session/listing/recovery_filename.h"
#include "session/recovery/recovery_trash.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;

class SessionFolderReconcileTest : public ::testing::Test {
 protected:
  SessionFolderReconcileTest() { fs::create_directories(Dir()); }

  std::string Dir() const { return pathidentity::Canonical(dir_.Path().string()) + "/sessions"; }
  std::string At(std::string_view name) const { return Dir() + "/" + std::string(name); }
  void Touch(std::string_view name, std::string_view content = "") const {
    dir_.WriteFile("sessions/" + std::string(name), content);
  }
  // Holds the lock file at name, as a live process would.
  lease::SessionLockFile Hold(std::string_view name) {
    base::Result<lease::SessionLockFile> held = lease::TryTakeSessionLockFileAt(At(name));
    EXPECT_TRUE(held.has_value());
    return held ? std::move(held).value() : lease::SessionLockFile{};
  }

  testing::TempDir dir_;
};

TEST_F(SessionFolderReconcileTest, OnlyLockSidecarsNobodyHoldsAreDeleted) {
  struct Case {
    std::string Name;
    bool Held;
    bool Kept;
  };
  const std::vector<Case> cases = {
      {"crashed.jsonl.lock", false, false},
      {"saving.jsonl.lock", true, true},
      {"crashed.jsonl.lease.lock", false, false},
      {"leased.jsonl.lease.lock", true, true},
      // A legacy owner record goes with no lease lock beside it, and stays
      // while the lease lock beside it is held.
      {"orphan.jsonl.lease.json", false, false},
      {"leased.jsonl.lease.json", false, true},
      // Not a lock sidecar of the table.
      {".0123456789abcdef.meta.lock", false, true},
      {"notes.lock", false, true},
  };
  std::vector<lease::SessionLockFile> holds;
  for (const Case& c : cases) {
    Touch(c.Name, "x");
    if (c.Held) holds.push_back(Hold(c.Name));
  }
  ASSERT_TRUE(ReconcileSessionSidecars(Dir()));
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(At(c.Name)), c.Kept) << c.Name;
  }
}

TEST_F(SessionFolderReconcileTest, TemporaryFilesOnlyDeadWritersLeftAreDeleted) {
  // A writer killed between creating its temporary file and renaming it
  // leaves the file behind, no longer locked.
  std::vector<std::string> orphans;
  for (std::string_view pattern :
       {eventlog::kCheckpointTempPattern, eventlog::kDisplayIndexTempPattern,
        eventlog::kEventIndexTempPattern, eventlog::kEventLogTempPattern}) {
    base::Result<eventlog::detail::TempFile> left =
        eventlog::detail::CreateTempFile(fileutil::DefaultFileOps(), Dir(), pattern, 0600);
    ASSERT_TRUE(left.has_value()) << pattern;
    orphans.push_back(left->Path);
  }
  // A live write has closed its file, as it does just before the rename.
  base::Result<eventlog::detail::TempFile> live = eventlog::detail::CreateTempFile(
      fileutil::DefaultFileOps(), Dir(), eventlog::kCheckpointTempPattern, 0600);
  ASSERT_TRUE(live.has_value());
  live->Fd.Reset();
  const std::vector<std::string> others = {".session.x.tmp", ".atomic-.tmp", "notes.tmp",
                                           "s.jsonl"};
  for (const std::string& name : others) Touch(name, "x");

  base::FakeClock later(std::chrono::system_clock::now() + std::chrono::hours(2));
  ASSERT_TRUE(ReconcileCleanupPending(Dir(), nullptr, {.Clock = &later}));
  for (const std::string& orphan : orphans) EXPECT_FALSE(fs::exists(orphan)) << orphan;
  EXPECT_TRUE(fs::exists(live->Path)) << "a live writer's temporary file was taken";
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(At(name))) << name;

  const std::string finished = live->Path;
  *live = eventlog::detail::TempFile{};  // the writer dies
  ASSERT_TRUE(ReconcileCleanupPending(Dir(), nullptr, {.Clock = &later}));
  EXPECT_FALSE(fs::exists(finished));
}

TEST_F(SessionFolderReconcileTest, OverlongSessionsAreRenamedByThePass) {
  const std::string id(230, 'l');
  Touch(id + ".jsonl", "{}\n");
  ASSERT_TRUE(ReconcileSessionSidecars(Dir()));
  EXPECT_FALSE(fs::exists(At(id + ".jsonl")));
  EXPECT_TRUE(fs::exists(At(listing::RecoveryParentStem(id) + ".jsonl")));
}

TEST_F(SessionFolderReconcileTest, ABlankOrMissingFolderIsNothingToDo) {
  for (const std::string& folder : {std::string("  "), dir_.Join("none")}) {
    EXPECT_TRUE(ReconcileSessionSidecars(folder)) << folder;
    EXPECT_TRUE(ReconcileCleanupPending(folder, nullptr)) << folder;
  }
}

TEST_F(SessionFolderReconcileTest, MarkersAreFinishedInPathOrderAndAFailureStopsNoOther) {
  for (const char* id : {"zeta", "alpha", "mid"}) {
    Touch(std::string(id) + ".jsonl");
    ASSERT_TRUE(listing::MarkCleanupPending(At(std::string(id) + ".jsonl"), "delete"));
  }
  std::vector<std::string> finished;
  const base::Error broken = base::New("disk says no");
  base::Result<void> result = ReconcileCleanupPending(
      Dir(), [&](const listing::CleanupPendingInfo& marker) -> base::Result<void> {
        finished.push_back(fs::path(marker.SessionPath).stem());
        if (marker.SessionPath.ends_with("mid.jsonl")) return base::Fail(broken);
        return listing::ClearCleanupPending(marker.SessionPath);
      });
  EXPECT_EQ(finished, (std::vector<std::string>{"alpha", "mid", "zeta"}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), broken));
  EXPECT_EQ(result.error().Message(), At("mid.jsonl") + ": disk says no");
  EXPECT_TRUE(listing::IsCleanupPending(At("mid.jsonl")));
  EXPECT_FALSE(listing::IsCleanupPending(At("alpha.jsonl")));
  EXPECT_FALSE(listing::IsCleanupPending(At("zeta.jsonl")));
}

TEST_F(SessionFolderReconcileTest, AnUnreadableMarkerStopsTheMarkersButNotTheSidecars) {
  Touch("good.jsonl");
  ASSERT_TRUE(listing::MarkCleanupPending(At("good.jsonl"), "delete"));
  Touch("bad.cleanup-pending.json", "{not json");
  Touch("crashed.jsonl.lock");
  int calls = 0;
  base::Result<void> result =
      ReconcileCleanupPending(Dir(), [&](const listing::CleanupPendingInfo&) -> base::Result<void> {
        ++calls;
        return {};
      });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().Message().find("read cleanup-pending marker"), std::string::npos)
      << result.error().Message();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs::exists(At("crashed.jsonl.lock")));
}

TEST_F(SessionFolderReconcileTest, RecoveryTrashMarkersAreFinishedByTheTrashNotByFinish) {
  // A move into the trash that a crash cut short after the transcript went.
  const std::string branch = "parent-recovery-0123456789abcdef.jsonl";
  const std::string item = RecoveryTrashDir(Dir()) + "/item-1";
  fs::create_directories(item);
  Touch(branch, "{}\n");
  fs::rename(At(branch), item + "/" + branch);
  ASSERT_TRUE(listing::MarkCleanupPending(At(branch), "recovery-trash:item-1"));
  Touch("plain.jsonl");
  ASSERT_TRUE(listing::MarkCleanupPending(At("plain.jsonl"), "clear"));
  std::vector<std::string> by_finish;
  base::Result<void> result = ReconcileCleanupPending(
      Dir(), [&](const listing::CleanupPendingInfo& marker) -> base::Result<void> {
        by_finish.push_back(fs::path(marker.SessionPath).filename());
        return {};
      });
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(by_finish, std::vector<std::string>{"plain.jsonl"});
  // Kept in the trash, not deleted, and its marker gone.
  EXPECT_TRUE(fs::exists(item + "/" + branch));
  EXPECT_FALSE(listing::IsCleanupPending(At(branch)));
}

}  // namespace
}  // namespace quillmar::session::recovery
