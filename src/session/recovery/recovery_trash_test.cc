// The recovery trash: a branch and everything that belongs to it end up in
// one item, collisions get their own names, every state a crash can leave is
// finished or undone by reconciliation, and the trash keeps to its bounds.
#include "session/recovery/recovery_trash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/time_format.h"
#include "session/lease/session_removal_guard.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

class RecoveryTrashTest : public ::testing::Test {
 protected:
  std::string Live() const { return dir_.Join("a-recovery-0123456789abcdef.jsonl"); }
  std::string Trash() const { return dir_.Join(".trash"); }
  std::string Item() const { return Trash() + "/a-recovery-0123456789abcdef.jsonl"; }

  // A branch with a transcript, metadata, an event log, a checkpoint folder,
  // an inbox and one sub-agent run; a sibling session that must stay.
  void MakeBranch() {
    dir_.WriteFile("a-recovery-0123456789abcdef.jsonl", "transcript\n");
    dir_.WriteFile("a-recovery-0123456789abcdef.jsonl.meta", "{}\n");
    dir_.WriteFile("a-recovery-0123456789abcdef.events.jsonl", "events\n");
    dir_.WriteFile("a-recovery-0123456789abcdef.ckpt/1.json", "ckpt\n");
    dir_.WriteFile("a-recovery-0123456789abcdef.inbox/manifest.json", "{}\n");
    dir_.WriteFile("subagents/sa_one.jsonl", "run\n");
    dir_.WriteFile("subagents/sa_one.events.jsonl", "run events\n");
    dir_.WriteFile("subagents/sa_one.meta.json",
                   R"({"parentSession":"a-recovery-0123456789abcdef"})");
    dir_.WriteFile("subagents/sa_two.jsonl", "other run\n");
    dir_.WriteFile("subagents/sa_two.meta.json", R"({"parentSession":"a"})");
    dir_.WriteFile("a.jsonl", "parent\n");
  }

  // Every file of the branch is in item, none is left in the folder.
  void ExpectTrashed(const std::string& item) {
    const std::string key = "a-recovery-0123456789abcdef";
    EXPECT_EQ(ReadFile(item + "/" + key + ".jsonl"), "transcript\n");
    EXPECT_EQ(ReadFile(item + "/" + key + ".jsonl.meta"), "{}\n");
    EXPECT_EQ(ReadFile(item + "/" + key + ".events.jsonl"), "events\n");
    EXPECT_EQ(ReadFile(item + "/" + key + ".ckpt/1.json"), "ckpt\n");
    EXPECT_EQ(ReadFile(item + "/" + key + ".inbox/manifest.json"), "{}\n");
    EXPECT_EQ(ReadFile(item + "/subagents/sa_one.jsonl"), "run\n");
    EXPECT_EQ(ReadFile(item + "/subagents/sa_one.events.jsonl"), "run events\n");
    EXPECT_TRUE(fs::exists(item + "/subagents/sa_one.meta.json"));
    const std::string record = ReadFile(item + "/.trash-meta.json");
    EXPECT_NE(record.find(R"("key": ")" + key + R"(.jsonl")"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("deletedAt": )" + std::to_string(base::UnixMilli(clock_.Now()))),
              std::string::npos)
        << record;
    EXPECT_FALSE(fs::exists(item + "/.recovery-trash-pending.json"));
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(key)) << "left behind: " << name;
    }
    EXPECT_FALSE(fs::exists(dir_.Join("subagents/sa_one.jsonl")));
    EXPECT_FALSE(fs::exists(dir_.Join("subagents/sa_one.meta.json")));
    EXPECT_EQ(ReadFile(dir_.Join("subagents/sa_two.jsonl")), "other run\n");
    EXPECT_EQ(ReadFile(dir_.Join("a.jsonl")), "parent\n");
  }

  base::Result<std::string> Move(const RecoveryTrashOptions& options = {}) {
    base::Result<lease::SessionRemovalGuard> guard = lease::TryAcquireSessionRemovalGuard(Live());
    if (!guard) return base::Fail(guard.error());
    return MoveToRecoveryTrash(Live(), *guard, fileutil::DefaultFileOps(), clock_, options);
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
};

TEST_F(RecoveryTrashTest, MovesTheBranchWithItsSidecarsRunsAndLockFiles) {
  MakeBranch();
  base::Result<std::string> item = Move();
  ASSERT_TRUE(item.has_value()) << item.error().Message();
  EXPECT_EQ(*item, Item());
  ExpectTrashed(*item);
  // Lock files are deleted, not moved: the session can be taken afresh.
  EXPECT_FALSE(fs::exists(Live() + ".lock"));
  EXPECT_FALSE(fs::exists(Live() + ".lease.lock"));
  EXPECT_FALSE(fs::exists(*item + "/a-recovery-0123456789abcdef.jsonl.lock"));
}

TEST_F(RecoveryTrashTest, ATakenItemNameGetsTheNextNumberedName) {
  const std::string base = Trash() + "/a-recovery-0123456789abcdef-recovery-" +
                           std::to_string(base::UnixMilli(clock_.Now()));
  fs::create_directories(Item());
  for (const std::string& expected : {base + "-1", base + "-2"}) {
    MakeBranch();
    base::Result<std::string> item = Move();
    ASSERT_TRUE(item.has_value()) << item.error().Message();
    EXPECT_EQ(*item, expected);
    ExpectTrashed(*item);
  }
}

TEST_F(RecoveryTrashTest, ARejectedNameOrAHeldSessionChangesNothing) {
  MakeBranch();
  dir_.WriteFile("b.events.jsonl", "x");
  base::Result<lease::SessionRemovalGuard> guard = lease::TryAcquireSessionRemovalGuard(Live());
  ASSERT_TRUE(guard.has_value());
  base::Result<std::string> bad = MoveToRecoveryTrash(dir_.Join("b.events.jsonl"), *guard);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "invalid recovery session path");
  EXPECT_FALSE(fs::exists(Trash()));
  // A branch whose transcript is gone leaves no item without one.
  base::Result<std::string> gone = MoveToRecoveryTrash(dir_.Join("gone.jsonl"), *guard);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(base::Is(gone.error(), base::kErrNotExist)) << gone.error().Message();
  EXPECT_FALSE(fs::exists(Trash()));
  // While the guard is held elsewhere no second mover can start.
  EXPECT_FALSE(lease::TryAcquireSessionRemovalGuard(Live()).has_value());
  EXPECT_TRUE(fs::exists(Live()));
}

// A writer killed while recording an item's meta or a stage's marker
// leaves its temporary file in the stage, which a finished move turns into
// an item: reconciliation takes such files once they are stale, and only them.
TEST_F(RecoveryTrashTest, ReconciliationTakesTemporaryFilesDeadWritersLeftInTheTrash) {
  MakeBranch();
  base::Result<std::string> item = Move();
  ASSERT_TRUE(item.has_value()) << item.error().Message();
  dir_.WriteFile(".trash/a-recovery-0123456789abcdef.jsonl/.atomic-7.tmp", "half a meta");
  dir_.WriteFile(".trash/.recovery-trash-staging-0a1b/.atomic-8.tmp", "half a marker");
  dir_.WriteFile(".trash/a-recovery-0123456789abcdef.jsonl/notes.tmp", "not a temporary");

  // Young files may belong to a writer that has not locked them yet.
  base::FakeClock now(std::chrono::system_clock::now());
  ASSERT_TRUE(ReconcileRecoveryTrashStages(dir_.Path().string(), fileutil::DefaultFileOps(), now));
  EXPECT_TRUE(fs::exists(*item + "/.atomic-7.tmp"));

  base::FakeClock later(std::chrono::system_clock::now() + std::chrono::hours(2));
  ASSERT_TRUE(
      ReconcileRecoveryTrashStages(dir_.Path().string(), fileutil::DefaultFileOps(), later));
  EXPECT_FALSE(fs::exists(*item + "/.atomic-7.tmp"));
  EXPECT_FALSE(fs::exists(Trash() + "/.recovery-trash-staging-0a1b/.atomic-8.tmp"));
  EXPECT_EQ(ReadFile(*item + "/notes.tmp"), "not a temporary");
  ExpectTrashed(*item);
}

TEST_F(RecoveryTrashTest, ReconciliationFinishesOrUndoesEachStateACrashLeaves) {
  const std::string key = "a-recovery-0123456789abcdef.jsonl";
  const std::string stage = Trash() + "/.recovery-trash-staging-42";
  const std::string marker = R"({"key": ")" + key + R"("})";
  struct Case {
    std::string Name;
    std::function<void()> Arrange;
    std::string Error;  // after "reconcile recovery trash stage <stage>: "
    std::function<void()> Check;
  };
  const std::vector<Case> cases = {
      {"marked, nothing moved: the stage goes",
       [&] {
         MakeBranch();
         dir_.WriteFile(".trash/.recovery-trash-staging-42/.recovery-trash-pending.json", marker);
       },
       "",
       [&] {
         EXPECT_FALSE(fs::exists(stage));
         EXPECT_EQ(ReadFile(Live()), "transcript\n");
         EXPECT_TRUE(fs::exists(Live() + ".meta"));
       }},
      {"transcript moved, sidecars partly: the move completes",
       [&] {
         MakeBranch();
         dir_.WriteFile(".trash/.recovery-trash-staging-42/.recovery-trash-pending.json", marker);
         fs::rename(Live(), stage + "/" + key);
         fs::rename(Live() + ".meta", stage + "/" + key + ".meta");
       },
       "", [&] { ExpectTrashed(Item()); }},
      {"published without its record: the record is written",
       [&] {
         MakeBranch();
         dir_.WriteFile(".trash/" + key + "/.recovery-trash-pending.json", marker);
         fs::rename(Live(), Item() + "/" + key);
       },
       "",
       [&] {
         EXPECT_TRUE(fs::exists(Item() + "/.trash-meta.json"));
         EXPECT_FALSE(fs::exists(Item() + "/.recovery-trash-pending.json"));
       }},
      {"reserved but never marked: left alone", [&] { fs::create_directories(stage); }, "",
       [&] { EXPECT_TRUE(fs::exists(stage)); }},
      {"an item on its way out: deleted",
       [&] { dir_.WriteFile(".trash/.recovery-trash-purge-1/x.jsonl", "old"); }, "",
       [&] { EXPECT_FALSE(fs::exists(Trash() + "/.recovery-trash-purge-1")); }},
      {"files but no transcript beside a live one",
       [&] {
         MakeBranch();
         dir_.WriteFile(".trash/.recovery-trash-staging-42/.recovery-trash-pending.json", marker);
         dir_.WriteFile(".trash/.recovery-trash-staging-42/stray", "x");
       },
       "recovery trash stage contains artifacts without a transcript",
       [&] { EXPECT_TRUE(fs::exists(Live())); }},
      {"live and staged transcripts",
       [&] {
         MakeBranch();
         dir_.WriteFile(".trash/.recovery-trash-staging-42/.recovery-trash-pending.json", marker);
         dir_.WriteFile(".trash/.recovery-trash-staging-42/" + key, "copy");
       },
       "live and staged recovery transcripts both exist",
       [&] { EXPECT_EQ(ReadFile(Live()), "transcript\n"); }},
      {"no transcript anywhere",
       [&] {
         dir_.WriteFile(".trash/.recovery-trash-staging-42/.recovery-trash-pending.json", marker);
       },
       "recovery trash stage is missing transcript", [] {}},
      {"published without a transcript",
       [&] { dir_.WriteFile(".trash/" + key + "/.recovery-trash-pending.json", marker); },
       "published recovery trash item is missing transcript", [] {}},
      {"a key naming a folder",
       [&] {
         dir_.WriteFile(".trash/.recovery-trash-staging-42/.recovery-trash-pending.json", marker);
         fs::create_directories(stage + "/" + key);
       },
       "recovery trash path is not a regular file: " + stage + "/" + key, [] {}},
      {"a key that is not a transcript name",
       [&] {
         dir_.WriteFile(".trash/.recovery-trash-staging-42/.recovery-trash-pending.json",
                        R"({"key": "../x.jsonl"})");
       },
       "invalid recovery trash key", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    c.Arrange();
    base::Result<void> done =
        ReconcileRecoveryTrashStages(dir_.Path().string(), fileutil::DefaultFileOps(), clock_);
    if (c.Error.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error().Message();
    } else {
      ASSERT_FALSE(done.has_value());
      const std::string stage_of_case = c.Name == "published without a transcript" ? Item() : stage;
      EXPECT_EQ(done.error().Message(),
                "reconcile recovery trash stage " + stage_of_case + ": " + c.Error);
    }
    c.Check();
  }
}

TEST_F(RecoveryTrashTest, AStagedMoveWaitsWhileTheSessionIsHeld) {
  MakeBranch();
  const std::string key = "a-recovery-0123456789abcdef.jsonl";
  const std::string stage = Trash() + "/.recovery-trash-staging-7";
  dir_.WriteFile(".trash/.recovery-trash-staging-7/.recovery-trash-pending.json",
                 R"({"key": ")" + key + R"("})");
  fs::rename(Live(), stage + "/" + key);
  {
    base::Result<lease::SessionRemovalGuard> held = lease::TryAcquireSessionRemovalGuard(Live());
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(ReconcileRecoveryTrashStages(dir_.Path().string()).has_value());
    EXPECT_TRUE(fs::exists(stage + "/" + key));
  }
  ASSERT_TRUE(
      ReconcileRecoveryTrashStages(dir_.Path().string(), fileutil::DefaultFileOps(), clock_));
  ExpectTrashed(Item());
}

TEST_F(RecoveryTrashTest, ARecoveryTrashCleanupMarkerFinishesItsMove) {
  struct Case {
    std::string Operation;
    std::string Error;  // empty: handled
    bool Handled;
  };
  const std::vector<Case> cases = {
      {"delete", "", false},
      {"recovery-trash:", "invalid recovery trash target", true},
      {"recovery-trash:a/b", "invalid recovery trash target", true},
      {"recovery-trash:.", "invalid recovery trash target", true},
      {"recovery-trash:..", "invalid recovery trash target", true},
      {"recovery-trash:item-1", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Operation);
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    MakeBranch();
    // The transcript went into the item before the crash.
    fs::create_directories(Trash() + "/item-1");
    fs::rename(Live(), Trash() + "/item-1/a-recovery-0123456789abcdef.jsonl");
    ASSERT_TRUE(listing::MarkCleanupPending(Live(), c.Operation));
    base::Result<bool> done = ReconcileRecoveryTrashPending(
        listing::CleanupPendingInfo{.SessionPath = Live(),
                                    .MarkerPath = dir_.Join("x"),
                                    .Meta = {.Operation = c.Operation, .CreatedAt = 0}},
        fileutil::DefaultFileOps(), clock_);
    if (!c.Error.empty()) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().Message(), c.Error);
      continue;
    }
    ASSERT_TRUE(done.has_value()) << done.error().Message();
    EXPECT_EQ(*done, c.Handled);
    if (!c.Handled) {
      EXPECT_TRUE(listing::IsCleanupPending(Live()));
      continue;
    }
    ExpectTrashed(Trash() + "/item-1");
    EXPECT_FALSE(listing::IsCleanupPending(Live()));
  }
}

TEST_F(RecoveryTrashTest, TheTrashKeepsTheNewestItemsWithinItsBounds) {
  // Three complete items, one second apart, of 1,000 bytes each.
  auto make_items = [&] {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "s" + std::to_string(i) + ".jsonl";
      dir_.WriteFile(".trash/" + name + "/" + name, std::string(1000, 'x'));
      dir_.WriteFile(
          ".trash/" + name + "/.trash-meta.json",
          R"({"key": ")" + name + R"(", "deletedAt": )" + std::to_string(i * 1000) + "}");
    }
    // An item still being moved is never counted or let go.
    dir_.WriteFile(".trash/s0.jsonl/.recovery-trash-pending.json", R"({"key": "s0.jsonl"})");
    dir_.WriteFile(".trash/s0.jsonl/s0.jsonl", std::string(5000, 'x'));
  };
  struct Case {
    std::string Name;
    RecoveryTrashLimits Limits;
    std::string Keep;
    std::vector<int> Left;
  };
  const std::vector<Case> cases = {
      {"within both", {.MaxItems = 3, .MaxBytes = 4000}, "", {1, 2, 3}},
      {"count", {.MaxItems = 2, .MaxBytes = 1 << 20}, "", {2, 3}},
      {"bytes", {.MaxItems = 100, .MaxBytes = 2500}, "", {2, 3}},
      {"the kept item first", {.MaxItems = 1, .MaxBytes = 1 << 20}, "s1.jsonl", {1}},
      {"the kept item even alone over the bytes", {.MaxItems = 5, .MaxBytes = 10}, "s2.jsonl", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    make_items();
    ASSERT_TRUE(PruneRecoveryTrash(dir_.Path().string(), c.Limits,
                                   c.Keep.empty() ? "" : Trash() + "/" + c.Keep));
    std::vector<int> left;
    for (int i = 1; i <= 3; ++i) {
      if (fs::exists(Trash() + "/s" + std::to_string(i) + ".jsonl")) left.push_back(i);
    }
    EXPECT_EQ(left, c.Left);
    EXPECT_TRUE(fs::exists(Trash() + "/s0.jsonl/s0.jsonl"));
    for (const auto& entry : fs::directory_iterator(Trash())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".recovery-trash-purge-"));
    }
  }
}

TEST_F(RecoveryTrashTest, EveryMoveKeepsTheTrashWithinItsBounds) {
  for (int i = 0; i < 3; ++i) {
    MakeBranch();
    clock_.Advance(std::chrono::seconds(1));
    ASSERT_TRUE(Move({.Limits = {.MaxItems = 2, .MaxBytes = 1 << 20}}));
  }
  int items = 0;
  for (const auto& entry : fs::directory_iterator(Trash())) {
    ++items;
    EXPECT_NE(entry.path().string(), Item()) << "the oldest item was kept";
  }
  EXPECT_EQ(items, 2);
}

}  // namespace
}  // namespace quillmar::session::recovery
