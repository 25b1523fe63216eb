// The session files against every failing file operation and every power
// cut their writers can meet: a failure is reported and leaves the previous
// file readable, and whatever a writer acknowledged survives a power cut
// whole (a crash never leaves metadata that reads as "none").
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "fileutil/replace_hooks.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/listing/cleanup_marker.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

namespace fs = std::filesystem;
using testing::fsfault::CrashTree;
using testing::fsfault::FaultyFileOps;
using testing::fsfault::PowerCutFileOps;

std::vector<Message> Transcript(int turns) {
  std::vector<Message> list;
  list.push_back(Message{.Role = "system", .Content = "prompt"});
  for (int i = 0; i < turns; ++i) {
    list.push_back(Message{.Role = "user", .Content = "question " + std::to_string(i)});
    list.push_back(Message{.Role = "assistant", .Content = "answer " + std::to_string(i)});
  }
  return list;
}

// Every file left in dir is one the session store reads (no temporary
// file survives a failed write).
void ExpectNoDebris(const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".tmp")) << "left behind: " << entry.path();
  }
}

class SessionDurabilityTest : public ::testing::Test {
 protected:
  // A rename that keeps failing is retried with waits; the sweeps do not
  // wait for real.
  fileutil::ScopedReplaceHooks no_waits_{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};

  void Clear() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
  }
  std::string Path() const { return dir_.Join("sessions/s.jsonl"); }

  testing::TempDir dir_;
  base::FakeClock clock_;
};

TEST_F(SessionDurabilityTest, AFailedCheckpointWriteKeepsThePreviousOne) {
  const std::vector<Message> old_list = Transcript(1);
  const std::vector<Message> new_list = Transcript(3);
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), old_list));
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        base::Result<void> written =
            eventlog::WriteSessionMessages(base::Background(), Path(), new_list, ops);
        base::Result<std::vector<Message>> read =
            eventlog::LoadSessionMessagesFromJsonl(base::Background(), Path());
        ASSERT_TRUE(read.has_value()) << read.error().Message();
        if (written) {
          EXPECT_EQ(*read, new_list);
        } else {
          EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << written.error().Message();
          EXPECT_TRUE(*read == old_list || *read == new_list) << "half a checkpoint accepted";
        }
        ExpectNoDebris(dir_.Path().string());
        ops.Disarm();
        ASSERT_TRUE(eventlog::WriteSessionMessages(base::Background(), Path(), new_list, ops));
      });
}

TEST_F(SessionDurabilityTest, AnAcknowledgedCheckpointSurvivesAPowerCut) {
  std::vector<int> acknowledged;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        acknowledged.clear();
      },
      [&](PowerCutFileOps& ops) {
        for (int turns : {1, 2, 3}) {
          if (eventlog::WriteSessionMessages(base::Background(), Path(), Transcript(turns), ops)) {
            acknowledged.push_back(turns);
          }
        }
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        const std::string file = after.Join("sessions/s.jsonl");
        if (acknowledged.empty() && !fs::exists(file)) return;
        base::Result<std::vector<Message>> read =
            eventlog::LoadSessionMessagesFromJsonl(base::Background(), file);
        if (acknowledged.empty() && !read) return;  // nothing was promised
        ASSERT_TRUE(read.has_value())
            << "acknowledged checkpoint unreadable: " << read.error().Message();
        const int last = acknowledged.empty() ? 0 : acknowledged.back();
        bool whole = false;
        for (int turns = last; turns <= 3 && !whole; ++turns) {
          whole = turns > 0 && *read == Transcript(turns);
        }
        EXPECT_TRUE(whole || (last == 0 && read->empty()))
            << "holds " << read->size() << " messages after acknowledging " << last << " turns";
      });
}

TEST_F(SessionDurabilityTest, AFailedMetadataWriteKeepsTheStoredRevision) {
  testing::fsfault::ForEachFault(
      [&] {
        Clear();
        eventlog::BranchMetaWriter setup(fileutil::DefaultFileOps(), clock_);
        ASSERT_TRUE(setup.Save(Path(), eventlog::BranchMeta{.Revision = 4, .ContentDigest = "d4"}));
      },
      [&](FaultyFileOps& ops, const std::string& what) {
        SCOPED_TRACE(what);
        eventlog::BranchMetaWriter writer(ops, clock_);
        base::Result<void> saved =
            writer.Save(Path(), eventlog::BranchMeta{.Revision = 5, .ContentDigest = "d5"});
        base::Result<std::optional<eventlog::BranchMeta>> read = eventlog::LoadBranchMeta(Path());
        ASSERT_TRUE(read.has_value() && read->has_value()) << "metadata lost";
        if (saved) {
          EXPECT_EQ((*read)->Revision, 5);
        } else {
          EXPECT_TRUE(ops.Fired()) << "failed without a fault: " << saved.error().Message();
          EXPECT_TRUE((*read)->Revision == 4 || (*read)->Revision == 5);
        }
        ExpectNoDebris(dir_.Path().string());
        ops.Disarm();
        ASSERT_TRUE(
            writer.Save(Path(), eventlog::BranchMeta{.Revision = 5, .ContentDigest = "d5"}));
      });
}

TEST_F(SessionDurabilityTest, AcknowledgedMetadataSurvivesAPowerCut) {
  int64_t acknowledged = 0;
  testing::fsfault::ForEachPowerCut(
      dir_.Path().string(),
      [&] {
        Clear();
        acknowledged = 0;
      },
      [&](PowerCutFileOps& ops) {
        eventlog::BranchMetaWriter writer(ops, clock_);
        for (int64_t revision : {1, 2, 3}) {
          if (writer.Save(Path(), eventlog::BranchMeta{.Revision = revision}))
            acknowledged = revision;
        }
        if (MarkCleanupPending(Path(), "delete", ops, clock_) && acknowledged == 3) {
          acknowledged = 4;  // the marker too
        }
      },
      [&](const CrashTree& tree) {
        SCOPED_TRACE(tree.Description);
        testing::TempDir after;
        tree.WriteTo(after.Path().string());
        const std::string path = after.Join("sessions/s.jsonl");
        base::Result<std::optional<eventlog::BranchMeta>> read = eventlog::LoadBranchMeta(path);
        ASSERT_TRUE(read.has_value()) << "half-written metadata: " << read.error().Message();
        if (acknowledged == 0) return;
        ASSERT_TRUE(read->has_value()) << "acknowledged metadata reads as none";
        EXPECT_GE((*read)->Revision, std::min<int64_t>(acknowledged, 3));
        if (acknowledged == 4) {
          EXPECT_TRUE(IsCleanupPending(path)) << "acknowledged cleanup marker lost";
        }
        base::Result<std::vector<CleanupPendingInfo>> markers =
            ListCleanupPending(after.Join("sessions"));
        EXPECT_TRUE(markers.has_value()) << "half-written marker: " << markers.error().Message();
      });
}

}  // namespace
}  // namespace quillmar::session::listing
