// The recovery trash against every failing file operation and every power
// cut a move can meet: whatever is left, the next reconciliation of the
// folder ends with the branch whole in exactly one place (live, or in one
// complete trash item), and a move that was acknowledged is never undone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fileutil/replace_hooks.h"
#include "session/lease/session_removal_guard.h"
#include "session/recovery/recovery_trash.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;

constexpr std::string_view kKey = "a-recovery-0123456789abcdef.jsonl";

// The branch's files, relative to the session folder (or to a trash item,
// with the run's files under "subagents/").
const std::map<std::string, std::string>& BranchFiles() {
  static const std::map<std::string, std::string> kFiles = {
      {"a-recovery-0123456789abcdef.jsonl", "transcript\n"},
      {"a-recovery-0123456789abcdef.jsonl.meta", "{}\n"},
      {"a-recovery-0123456789abcdef.events.jsonl", "events\n"},
      {"a-recovery-0123456789abcdef.ckpt/1.json", "ckpt\n"},
      {"subagents/sa_one.jsonl", "run\n"},
      {"subagents/sa_one.meta.json", R"({"parentSession":"a-recovery-0123456789abcdef"})"},
  };
  return kFiles;
}

void MakeBranch(const testing::TempDir& dir) {
  for (const auto& [name, content] : BranchFiles()) dir.WriteFile("s/" + name, content);
}

// Where the transcript is after reconciliation, checking that every file of
// the branch is beside it: "live", or the item's folder.
std::string CheckWhole(const std::string& folder) {
  std::vector<std::string> places;
  if (fs::exists(folder + "/" + std::string(kKey))) places.push_back("live");
  const std::string trash = folder + "/.trash";
  if (fs::exists(trash)) {
    for (const auto& entry : fs::directory_iterator(trash)) {
      if (fs::exists(entry.path() / kKey)) places.push_back(entry.path().string());
    }
  }
  EXPECT_EQ(places.size(), 1u) << "the transcript is in " << places.size() << " places";
  if (places.size() != 1) return "";
  const std::string& place = places[0];
  for (const auto& [name, content] : BranchFiles()) {
    const std::string path = place == "live" ? folder + "/" + name : place + "/" + name;
    EXPECT_TRUE(fs::exists(path)) << "lost: " << name << " (transcript " << place << ")";
    if (fs::exists(path)) EXPECT_EQ(testing::ReadFile(path), content) << name;
  }
  if (place != "live") {
    EXPECT_TRUE(fs::exists(place + "/.trash-meta.json")) << "an item without its record";
    EXPECT_FALSE(fs::exists(place + "/.recovery-trash-pending.json"));
  }
  return place;
}

class RecoveryTrashDurabilityTest : public ::testing::Test {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};
  base::FakeClock clock_;
};

TEST_F(RecoveryTrashDurabilityTest, AFailedMoveIsFinishedOrUndoneByReconciliation) {
  testing::TempDir dir;
  const std::string folder = dir.Join("s");
  const std::string live = folder + "/" + std::string(kKey);
  testing::fsfault::ForEachFault(
      [&] {
        for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove_all(entry.path());
        MakeBranch(dir);
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<std::string> item;
        {
          base::Result<lease::SessionRemovalGuard> guard =
              lease::TryAcquireSessionRemovalGuard(live);
          ASSERT_TRUE(guard.has_value()) << guard.error().Message();
          item = MoveToRecoveryTrash(live, *guard, ops, clock_);
          if (!item)
            EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << item.error().Message();
        }
        ops.Disarm();
        base::Result<void> reconciled =
            ReconcileRecoveryTrashStages(folder, fileutil::DefaultFileOps(), clock_);
        ASSERT_TRUE(reconciled.has_value()) << reconciled.error().Message();
        const std::string place = CheckWhole(folder);
        if (item) EXPECT_EQ(place, *item) << "an acknowledged move was undone";
        if (place == "live") {
          // The branch can still be trashed once the disk works again.
          base::Result<lease::SessionRemovalGuard> guard =
              lease::TryAcquireSessionRemovalGuard(live);
          ASSERT_TRUE(guard.has_value()) << guard.error().Message();
          ASSERT_TRUE(MoveToRecoveryTrash(live, *guard, fileutil::DefaultFileOps(), clock_));
          EXPECT_NE(CheckWhole(folder), "live");
        }
      });
}

TEST_F(RecoveryTrashDurabilityTest, APowerCutDuringAMoveLeavesTheBranchWholeInOnePlace) {
  testing::TempDir dir;
  const std::string folder = dir.Join("s");
  const std::string live = folder + "/" + std::string(kKey);
  bool acknowledged = false;
  testing::fsfault::ForEachPowerCut(
      dir.Path().string(),
      [&] {
        for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove_all(entry.path());
        MakeBranch(dir);
        acknowledged = false;
      },
      [&](PowerCutFileOps& ops) {
        base::Result<lease::SessionRemovalGuard> guard =
            lease::TryAcquireSessionRemovalGuard(live, ops);
        if (!guard) return;
        acknowledged = MoveToRecoveryTrash(live, *guard, ops, clock_).has_value();
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        const std::string crashed = after.Join("s");
        base::Result<void> reconciled =
            ReconcileRecoveryTrashStages(crashed, fileutil::DefaultFileOps(), clock_);
        ASSERT_TRUE(reconciled.has_value()) << reconciled.error().Message();
        const std::string place = CheckWhole(crashed);
        if (acknowledged) EXPECT_NE(place, "live") << "an acknowledged move was undone";
      });
}

}  // namespace
}  // namespace quillmar::session::recovery
