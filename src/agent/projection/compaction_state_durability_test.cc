// The sidecar writer against every failing file operation and every power
// cut: a failed save keeps the previous sidecar readable, and no cut leaves
// a file that loads as anything but a state that was written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "agent/projection/binding.h"
#include "agent/projection/compaction_state.h"
#include "agent/projection/fingerprint.h"
#include "agent/projection/summary_message.h"
#include "fileutil/replace_hooks.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::agent::projection {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;
using transcript::Message;

std::vector<Message> Conversation() {
  std::vector<Message> list = {Message{.Role = "system", .Content = "prompt"}};
  for (int i = 0; i < 4; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

CompactionState Covering(int64_t count, uint64_t version) {
  std::vector<Message> messages = Conversation();
  CompactionState state;
  state.PromptCacheKey = "ws|s1|model";
  state.Projection.Messages = {messages[0],
                               CompactionSummaryMessage("summary " + std::to_string(version))};
  state.Projection.CoveredCount = count;
  state.Projection.CoveredPrefixHash = CoveredPrefixHash(messages, count);
  state.Projection.ProjectionVersion = version;
  return state;
}

class SidecarDurabilityTest : public ::testing::Test {
 protected:
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  std::string Transcript(const fs::path& dir) const { return (dir / "sessions/s1.jsonl").string(); }

  void Clear() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
  }

  // The projection version a binding restores from the sidecar under dir;
  // 0 when it restores none.
  uint64_t Restored(const fs::path& dir) {
    auto session = std::make_shared<session::Session>(Conversation());
    ProjectionBinding binding(BindingHost{.Session = [&] { return session; }}, "ws", "model",
                              clock_);
    binding.BindSessionPath(Transcript(dir), true);
    if (binding.CheckpointState() != kCheckpointRestored) return 0;
    return binding.CurrentProjectionVersion();
  }

  testing::TempDir dir_;
  base::FakeClock clock_;
};

TEST_F(SidecarDurabilityTest, AFailedSaveKeepsThePreviousSidecar) {
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        ASSERT_TRUE(SaveCompactionState(Transcript(dir_.Path()), Covering(3, 1), clock_));
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<void> saved =
            SaveCompactionState(Transcript(dir_.Path()), Covering(5, 2), clock_, ops);
        const uint64_t restored = Restored(dir_.Path());
        if (saved) {
          EXPECT_EQ(restored, 2u);
        } else {
          EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << saved.error().Message();
          EXPECT_TRUE(restored == 1 || restored == 2) << restored;
        }
        for (const auto& entry : fs::directory_iterator(dir_.Path() / "sessions")) {
          EXPECT_EQ(entry.path().filename(), "s1.context.json") << "left behind";
        }
        ops.Disarm();
        ASSERT_TRUE(SaveCompactionState(Transcript(dir_.Path()), Covering(5, 2), clock_, ops));
        EXPECT_EQ(Restored(dir_.Path()), 2u);
      });
}

TEST_F(SidecarDurabilityTest, APowerCutLeavesAWrittenStateOrNone) {
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(), [&] { Clear(); },
      [&](PowerCutFileOps& ops) {
        // The sessions folder does not exist yet: the first save makes it.
        for (uint64_t version = 1; version <= 3; ++version) {
          (void)SaveCompactionState(Transcript(dir_.Path()),
                                    Covering(static_cast<int64_t>(2 * version + 1), version),
                                    clock_, ops);
        }
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        // A torn or empty file is never taken for a projection: the binding
        // then starts without one and removes the file.
        const uint64_t restored = Restored(after.Path());
        EXPECT_LE(restored, 3u);
        const fs::path sidecar = after.Path() / "sessions/s1.context.json";
        if (restored == 0) {
          EXPECT_FALSE(fs::exists(sidecar) && !LoadCompactionState(Transcript(after.Path())))
              << "an unreadable sidecar stays behind";
        }
      });
}

}  // namespace
}  // namespace quillmar::agent::projection
