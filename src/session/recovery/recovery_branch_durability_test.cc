// Recovery branches against every failing file operation and every power
// cut: a failure is reported and the next recovery succeeds, a branch that
// was acknowledged loads whole after a power cut, and the original is never
// touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "fileutil/replace_hooks.h"
#include "session/content_digest.h"
#include "session/conversation_test_util.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/session_load.h"
#include "session/lease/lock_files.h"
#include "session/recovery/recovery_branch.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;
using testutil::Conversation;

class RecoveryBranchDurabilityTest : public ::testing::Test {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};
  // Index write failures warn; the sweeps make many.
  base::ScopedLogSink quiet_{std::make_shared<base::CapturedLog>()};

  RecoveryBranchOptions Options(const std::string& original) const {
    return {.OriginalPath = original,
            .Name = "",
            .Reason = "shutdown session file lock timeout",
            .Template = {},
            .Projections = nullptr};
  }
  const std::vector<Message> disk_ = Conversation(1, "disk");
  const std::vector<Message> memory_ = Conversation(2, "memory");
};

TEST_F(RecoveryBranchDurabilityTest, AFailedRecoveryIsReportedAndTheNextOneSucceeds) {
  testing::TempDir dir;
  const std::string original = dir.Join("s/a.jsonl");
  testing::fsfault::ForEachFault(
      [&] {
        for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove_all(entry.path());
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), original, disk_));
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        Session session(memory_);
        base::Result<RecoveryBranchInfo> info;
        {
          fileutil::ScopedDefaultFileOps scoped(ops);
          info = SaveShutdownRecoveryBranch(session, Options(original));
        }
        if (!info) EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << info.error().Message();
        base::Result<std::vector<Message>> left =
            eventlog::LoadSessionMessagesFromJsonl(base::Background(), original);
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(*left, disk_) << "the original was touched";
        ops.Disarm();
        info = SaveShutdownRecoveryBranch(session, Options(original));
        ASSERT_TRUE(info.has_value()) << info.error().Message();
        base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(info->Path);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
        EXPECT_EQ((*loaded)->Snapshot(), memory_);
      });
}

TEST_F(RecoveryBranchDurabilityTest, AnAcknowledgedBranchSurvivesAPowerCut) {
  testing::TempDir dir;
  const std::string original = dir.Join("s/a.jsonl");
  std::string acknowledged;
  testing::fsfault::ForEachPowerCut(
      dir.Path().string(),
      [&] {
        for (const auto& entry : fs::directory_iterator(dir.Path())) fs::remove_all(entry.path());
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), original, disk_));
        acknowledged.clear();
      },
      [&](PowerCutFileOps& ops) {
        fileutil::ScopedDefaultFileOps scoped(ops);
        Session session(memory_);
        base::Result<RecoveryBranchInfo> info =
            SaveShutdownRecoveryBranch(session, Options(original));
        if (info) acknowledged = fs::path(info->Path).filename().string();
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        base::Result<std::vector<Message>> left =
            eventlog::LoadSessionMessagesFromJsonl(base::Background(), after.Join("s/a.jsonl"));
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(*left, disk_) << "the original was touched";
        if (acknowledged.empty()) return;
        const std::string branch = after.Join("s/" + acknowledged);
        base::Result<std::unique_ptr<Session>> loaded = eventlog::LoadSession(branch);
        ASSERT_TRUE(loaded.has_value()) << "acknowledged branch lost: " << loaded.error().Message();
        EXPECT_EQ((*loaded)->Snapshot(), memory_);
        base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(branch);
        ASSERT_TRUE(meta.has_value() && meta->has_value()) << "acknowledged branch metadata lost";
        EXPECT_TRUE((*meta)->Recovered);
        base::Result<std::string> digest = ContentDigestForMessages(memory_);
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ((*meta)->RecoveryDigest, *digest);
      });
}

TEST_F(RecoveryBranchDurabilityTest, AForcedRecoveryNeverWaitsForTheOriginalsLock) {
  testing::TempDir dir;
  const std::string original = dir.Join("s/a.jsonl");
  ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), original, disk_));
  // Another instance holds the original's save lock, as at a shutdown that
  // could not take it.
  base::Result<lease::SessionLockFile> held = lease::TryLockSessionFile(original);
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  Session session(memory_);
  const auto started = std::chrono::steady_clock::now();
  base::Result<RecoveryBranchInfo> info = SaveShutdownRecoveryBranch(session, Options(original));
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, lease::kSessionFileLockTimeout);
  EXPECT_NE(info->Path, eventlog::CanonicalSessionPath(original));
}

}  // namespace
}  // namespace quillmar::session::recovery
