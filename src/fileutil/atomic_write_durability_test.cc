// The atomic writes against every failing file operation and every power cut
// their operations can meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "fileutil/atomic_write.h"
#include "fileutil/replace_hooks.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::fileutil {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultType;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::FileOpKind;
using testing::fsfault::PowerCutFileOps;

constexpr std::string_view kOld = "the previous content, which must survive";
constexpr std::string_view kNew = "the new content, longer than the old one by a good margin";

using WriteFn = base::Result<void> (*)(FileOps&, const std::string&, std::string_view, uint32_t);

struct Writer {
  const char* Name;
  WriteFn Write;
  // Below the root; its folders do not exist yet when there is no old file.
  const char* Target;
  bool HasOld;
  // A success is durable: it survives any later power cut.
  bool Durable;
  // Fails when the target exists.
  bool CreateOnly = false;
};

const Writer kWriters[] = {
    {"AtomicWriteFile", AtomicWriteFile, "state.json", true, false},
    {"AtomicWriteFileStrict", AtomicWriteFileStrict, "state.json", true, true},
    {"AtomicWriteFileStrict into new folders", AtomicWriteFileStrict, "new/deeper/state.json",
     false, true},
    {"AtomicCreateFile", AtomicCreateFile, "created.json", false, false, true},
    {"AtomicOverwriteFile", AtomicOverwriteFile, "workspace.txt", true, false},
};

// Regular files below root, by relative path.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

bool IsAtomicTemp(const std::string& rel) {
  return fs::path(rel).filename().string().starts_with(".atomic-");
}

// The kind of the operation the armed fault failed, if it fired.
std::optional<FileOpKind> FailedKind(const FaultyFileOps& ops) {
  auto failed = ops.FailedOperation();
  if (!failed) return std::nullopt;
  return failed->Kind;
}

class AtomicWriteDurabilityTest : public ::testing::Test {
 protected:
  // A rename that keeps failing (after a power cut, every one does) is
  // retried with waits; the sweeps do not wait for real.
  ScopedReplaceHooks no_waits_{ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  void Reset(const Writer& writer) {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    if (writer.HasOld) dir_.WriteFile(writer.Target, kOld);
  }
  std::string Target(const Writer& writer) const { return dir_.Join(writer.Target); }

  testing::TempDir dir_;
};

TEST_F(AtomicWriteDurabilityTest, EveryFailedOperationIsReportedAndLeavesTheOldContent) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.Name);
    testing::fsfault::ForEachFault(
        [&] { Reset(writer); },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          const std::string target = Target(writer);
          auto written = writer.Write(ops, target, kNew, 0600);
          const bool hit_unlink = FailedKind(ops) == FileOpKind::kUnlink;
          std::optional<std::string> content;
          if (fs::exists(target)) content = testing::ReadFile(target);
          if (written) {
            EXPECT_EQ(content, std::string(kNew)) << "success without the new content";
          } else {
            EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << written.error().Message();
            if (writer.HasOld) {
              EXPECT_THAT(content, ::testing::AnyOf(std::string(kOld), std::string(kNew)));
            } else {
              EXPECT_THAT(content, ::testing::AnyOf(std::nullopt, std::string(kNew)));
            }
          }
          for (const std::string& rel : FilesBelow(dir_.Path())) {
            if (rel == writer.Target) continue;
            // Only a failed removal of the temporary name may leave it.
            EXPECT_TRUE(IsAtomicTemp(rel) && hit_unlink) << "left behind: " << rel;
          }
          ops.Disarm();
          if (writer.CreateOnly && fs::exists(target)) return;
          auto again = writer.Write(ops, target, kNew, 0600);
          EXPECT_TRUE(again) << "next attempt: " << again.error().Message();
          EXPECT_EQ(testing::ReadFile(target), kNew);
        });
  }
}

TEST_F(AtomicWriteDurabilityTest, FailedFlushesAndMovesAreNeverReportedAsSuccess) {
  // EINTR and short writes may be recovered from, and a failed rename is
  // retried by design; nothing else may be.
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.Name);
    testing::fsfault::ForEachFault(
        [&] { Reset(writer); },
        [&](FaultyFileOps& ops, const std::string& what) {
          auto written = writer.Write(ops, Target(writer), kNew, 0600);
          if (!written || !ops.Fired()) return;
          const FaultType type = ops.Armed()->Type;
          const bool recoverable = type == FaultType::kEintr || type == FaultType::kShortWrite;
          const auto kind = FailedKind(ops);
          EXPECT_TRUE(recoverable || kind == FileOpKind::kRename || kind == FileOpKind::kUnlink)
              << "success after " << what;
        });
  }
}

TEST_F(AtomicWriteDurabilityTest, APowerCutLeavesTheOldOrTheNewContentWhole) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.Name);
    bool acknowledged = false;
    testing::fsfault::ForEachPowerCut(
        dir_.Path().string(),
        [&] {
          Reset(writer);
          acknowledged = false;
        },
        [&](PowerCutFileOps& ops) {
          acknowledged = static_cast<bool>(writer.Write(ops, Target(writer), kNew, 0600));
        },
        [&](const CrashTree& tree) {
          SCOPED_TRACE(tree.Description);
          auto it = tree.Files.find(writer.Target);
          if (it == tree.Files.end()) {
            EXPECT_FALSE(writer.HasOld) << "the old file is gone";
            EXPECT_FALSE(acknowledged && writer.Durable) << "an acknowledged write is gone";
            return;
          }
          if (acknowledged && writer.Durable) {
            EXPECT_EQ(it->second, kNew) << "an acknowledged write is lost";
          } else if (writer.HasOld) {
            EXPECT_THAT(it->second, ::testing::AnyOf(std::string(kOld), std::string(kNew)));
          } else {
            EXPECT_EQ(it->second, kNew) << "a half-written file under the target's name";
          }
        });
  }
}

}  // namespace
}  // namespace quillmar::fileutil
