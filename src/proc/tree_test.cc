#include "proc/tree.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "proc/process_table.h"
#include "proc/run.h"
#include "proc/tree_tracker.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/process_state.h"
#include "testing/temp_dir.h"

namespace quillmar::proc {
namespace {

using namespace std::chrono_literals;

// A process counts as gone once it no longer runs (a zombie waiting for its
// new parent to reap it has ended too).
bool Gone(uint32_t pid) { return testing::ProcessEnded(static_cast<pid_t>(pid)); }

bool EventuallyGone(uint32_t pid) { return testing::EventuallyEnded({static_cast<pid_t>(pid)}); }

// Waits for the pid files the script writes and returns their pids.
std::vector<uint32_t> ReadPids(const testing::TempDir& dir, std::vector<std::string> names) {
  std::vector<uint32_t> pids;
  for (const std::string& name : names) {
    std::string path = dir.Join(name);
    EXPECT_TRUE(testing::Eventually([&] { return !testing::ReadFile(path).empty(); })) << path;
    pids.push_back(static_cast<uint32_t>(std::stoul("0" + testing::ReadFile(path))));
  }
  return pids;
}

// A tree with the hard cases: a plain child, a double-forked grandchild
// that became its own session (no parent link, another process group) and
// ignores SIGTERM, and a child that ignores SIGTERM in the group.
std::string HardTreeScript(const testing::TempDir& dir) {
  return "sleep 300 & echo $! > " + dir.Join("child") + ".tmp; mv " + dir.Join("child") +
         ".tmp " + dir.Join("child") + "; " +
         "( setsid sh -c 'trap \"\" TERM; echo $$ > " + dir.Join("daemon") + ".tmp; mv " +
         dir.Join("daemon") + ".tmp " + dir.Join("daemon") +
         "; exec sleep 300' >/dev/null 2>&1 & ) ; "
         "sh -c 'trap \"\" TERM; echo $$ > " +
         dir.Join("stubborn") + ".tmp; mv " + dir.Join("stubborn") + ".tmp " +
         dir.Join("stubborn") + "; exec sleep 300' & wait";
}

TEST(KillTreeTest, KillsDoubleForkedSessionLeadersAndTermIgnorers) {
  testing::TempDir dir;
  auto cmd = NewCommand("sh", {"-c", HardTreeScript(dir)});
  ASSERT_TRUE(cmd->Start().has_value());
  std::vector<uint32_t> pids = ReadPids(dir, {"child", "daemon", "stubborn"});
  for (uint32_t pid : pids) ASSERT_FALSE(Gone(pid)) << pid;
  std::optional<detail::ProcessEntry> daemon = detail::ReadProcessEntry(pids[1]);
  ASSERT_TRUE(daemon.has_value());
  EXPECT_NE(daemon->Group, static_cast<uint32_t>(cmd->Pid())) << "the daemon left the group";

  KillTree(*cmd);
  base::Error err = testing::ErrorOf(cmd->Wait());
  EXPECT_EQ(err.Message(), "signal: killed");
  for (uint32_t pid : pids) EXPECT_TRUE(EventuallyGone(pid)) << pid;
}

TEST(KillTreeTest, FinishTrackedKillsWhatOutlivesTheRoot) {
  testing::TempDir dir;
  // The root exits at once, leaving a detached descendant behind.
  auto cmd = NewCommand(
      "sh", {"-c", "( setsid sh -c 'echo $$ > " + dir.Join("left") + ".tmp; mv " +
                       dir.Join("left") + ".tmp " + dir.Join("left") +
                       "; exec sleep 300' >/dev/null 2>&1 & )"});
  base::Result<std::shared_ptr<Job>> job = StartTracked(cmd);
  ASSERT_TRUE(job.has_value());
  std::vector<uint32_t> pids = ReadPids(dir, {"left"});
  EXPECT_FALSE(testing::ErrorOf(cmd->Wait()));
  ASSERT_FALSE(Gone(pids[0]));
  FinishTracked(*job);
  EXPECT_TRUE(EventuallyGone(pids[0]));
}

// A descendant that dropped the tree marker and was re-parented when its
// parent exited, but stayed in the command's process group: the group is
// what still ties it to the command once the command has ended.
TEST(KillTreeTest, KillsAnUnmarkedOrphanThatStayedInTheGroup) {
  testing::TempDir dir;
  const std::string unset = "env -u " + std::string(detail::kTreeMarkerVariable);
  auto cmd =
      NewCommand("sh", {"-c", "( " + unset + " sh -c 'echo $$ > " + dir.Join("orphan") +
                                  ".tmp; mv " + dir.Join("orphan") + ".tmp " + dir.Join("orphan") +
                                  "; exec sleep 300' >/dev/null 2>&1 & )"});
  ASSERT_TRUE(cmd->Start().has_value());
  std::vector<uint32_t> pids = ReadPids(dir, {"orphan"});
  EXPECT_FALSE(testing::ErrorOf(cmd->Wait()));
  std::optional<detail::ProcessEntry> orphan = detail::ReadProcessEntry(pids[0]);
  ASSERT_TRUE(orphan.has_value());
  ASSERT_NE(orphan->Parent, static_cast<uint32_t>(cmd->Pid())) << "re-parented";
  ASSERT_EQ(orphan->Group, static_cast<uint32_t>(cmd->Pid())) << "still in the group";
  ASSERT_FALSE(detail::ProcessHasTreeMarker(pids[0], cmd->TreeToken()));
  KillTree(*cmd);
  EXPECT_TRUE(EventuallyGone(pids[0]));
}

TEST(ProcessIdentityTest, StartTimeDecidesAndNamesBreakTies) {
  detail::ProcessEntry a{.Pid = 10, .Parent = 1, .Exe = "sleep", .Created = 5, .HasTimes = true};
  struct Case {
    const char* Name;
    detail::ProcessEntry Current;
    bool Same;
  } cases[] = {
      {"same start", {.Pid = 10, .Parent = 7, .Exe = "bash", .Created = 5, .HasTimes = true}, true},
      {"reused pid", {.Pid = 10, .Exe = "sleep", .Created = 6, .HasTimes = true}, false},
      {"other pid", {.Pid = 11, .Exe = "sleep", .Created = 5, .HasTimes = true}, false},
      {"no time, other name", {.Pid = 10, .Exe = "bash"}, false},
      {"no time, same name", {.Pid = 10, .Exe = "sleep"}, true},
      {"no time, no name", {.Pid = 10}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::SameProcessIdentity(a, c.Current), c.Same) << c.Name;
  }
}

TEST(ProcessIdentityTest, AReusedPidIsNeverSignalled) {
  auto cmd = NewCommand("sleep", {"30"});
  ASSERT_TRUE(cmd->Start().has_value());
  std::optional<detail::ProcessEntry> live = detail::ReadProcessEntry(cmd->Pid());
  ASSERT_TRUE(live.has_value());
  detail::ProcessEntry remembered = *live;
  remembered.Created += 1;  // as if an earlier process had held this pid
  EXPECT_FALSE(detail::SignalIfSame(remembered, SIGKILL));
  EXPECT_FALSE(Gone(cmd->Pid()));
  EXPECT_TRUE(detail::SignalIfSame(*live, SIGKILL));
  EXPECT_EQ(testing::ErrorOf(cmd->Wait()).Message(), "signal: killed");
}

TEST(DescendantRecordsTest, WalksChildrenAndSurvivesParentCycles) {
  std::vector<detail::ProcessEntry> snapshot = {
      {.Pid = 1, .Parent = 0}, {.Pid = 20, .Parent = 1},  {.Pid = 21, .Parent = 20},
      {.Pid = 22, .Parent = 21}, {.Pid = 23, .Parent = 1}, {.Pid = 20, .Parent = 22},
  };
  std::vector<detail::ProcessEntry> got = detail::DescendantRecords(20, snapshot);
  std::vector<uint32_t> pids;
  for (const auto& entry : got) pids.push_back(entry.Pid);
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<uint32_t>{21, 22}));
  EXPECT_TRUE(detail::DescendantRecords(0, snapshot).empty());
}

TEST(TreeTrackerTest, RemembersDescendantsAfterTheyAreOrphaned) {
  testing::TempDir dir;
  auto cmd = NewCommand(
      "sh", {"-c", "sh -c 'echo $$ > " + dir.Join("kid") + ".tmp; mv " + dir.Join("kid") +
                       ".tmp " + dir.Join("kid") + "; exec sleep 300' & sleep 300"});
  ASSERT_TRUE(cmd->Start().has_value());
  std::shared_ptr<TreeTracker> tracker = TrackTree(cmd);
  std::vector<uint32_t> pids = ReadPids(dir, {"kid"});
  // Let a poll see the child, then kill only the root: the child is orphaned.
  ASSERT_TRUE(testing::Eventually([&] {
    for (const auto& record : tracker->Records()) {
      if (record.Pid == pids[0]) return true;
    }
    return false;
  }));
  ASSERT_FALSE(testing::ErrorOf(cmd->Signal(SIGKILL)));
  EXPECT_EQ(testing::ErrorOf(cmd->Wait()).Message(), "signal: killed");
  ASSERT_FALSE(Gone(pids[0]));
  EXPECT_GE(tracker->Kill(), 1);
  tracker->Stop();
  EXPECT_TRUE(EventuallyGone(pids[0]));
}

}  // namespace
}  // namespace quillmar::proc
