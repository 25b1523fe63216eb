#include "proc/tree_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proc/command.h"
#include "proc/process_table.h"
#include "proc/tree.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace quillmar::proc {
namespace {

using namespace std::chrono_literals;

bool Gone(uint32_t pid) {
  std::optional<detail::ProcessEntry> entry = detail::ReadProcessEntry(pid);
  return !entry || entry->State == 'Z';
}

// Waits for the pid files the script writes and returns their pids.
std::vector<uint32_t> ReadPids(const testing::TempDir& dir, const std::vector<std::string>& names) {
  std::vector<uint32_t> pids;
  for (const std::string& name : names) {
    std::string path = dir.Join(name);
    EXPECT_TRUE(quillmar::testing::Eventually([&] { return !testing::ReadFile(path).empty(); }))
        << name;
    pids.push_back(static_cast<uint32_t>(std::stoul("0" + testing::ReadFile(path))));
  }
  return pids;
}

// A shell line that starts `body` detached in the given way and records the
// pid of the process that runs it in dir/name.
std::string Escapee(const testing::TempDir& dir, const std::string& name, const std::string& how) {
  const std::string file = dir.Join(name);
  const std::string body = "trap \"\" TERM; echo $$ > " + file + ".tmp; mv " + file + ".tmp " +
                           file + "; exec sleep 300";
  const std::string unset = "env -u " + std::string(detail::kTreeMarkerVariable);
  if (how == "setsid") return "(setsid sh -c '" + body + "' >/dev/null 2>&1 &)";
  if (how == "double fork") return "( (sh -c '" + body + "' >/dev/null 2>&1 &) & )";
  if (how == "env -u") return "(" + unset + " sh -c '" + body + "' >/dev/null 2>&1 &)";
  // Every way out at once: a new session, no marker, parent gone.
  return "( (" + unset + " setsid sh -c '" + body + "' >/dev/null 2>&1 &) & )";
}

const std::vector<std::string> kWaysOut = {"setsid", "double fork", "env -u", "all of them"};

// Starts one escapee for every way out and waits until all of them run.
std::string EscapeesScript(const testing::TempDir& dir) {
  std::string script;
  for (size_t i = 0; i < kWaysOut.size(); ++i) {
    script += Escapee(dir, "p" + std::to_string(i), kWaysOut[i]) + "; ";
  }
  for (size_t i = 0; i < kWaysOut.size(); ++i) {
    script += "until [ -s " + dir.Join("p" + std::to_string(i)) + " ]; do sleep 0.01; done; ";
  }
  return script;
}

std::vector<std::string> PidNames() {
  std::vector<std::string> names;
  for (size_t i = 0; i < kWaysOut.size(); ++i) names.push_back("p" + std::to_string(i));
  return names;
}

void ExpectAllGone(const std::vector<uint32_t>& pids) {
  for (size_t i = 0; i < pids.size(); ++i) {
    EXPECT_TRUE(quillmar::testing::Eventually([&] { return Gone(pids[i]); })) << kWaysOut[i];
  }
}

class TreeRootTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TreeRootAvailable()); }
  void TearDown() override {
    for (uint32_t pid : started_) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  std::vector<uint32_t> Remember(std::vector<uint32_t> pids) {
    started_.insert(started_.end(), pids.begin(), pids.end());
    return pids;
  }
  std::vector<uint32_t> started_;
};

TEST_F(TreeRootTest, TreeKillReachesEveryWayOut) {
  testing::TempDir dir;
  auto cmd = NewCommand("sh", {"-c", EscapeesScript(dir) + "sleep 300"});
  cmd->SetHoldTree(Leftovers::kKeep);
  ASSERT_TRUE(cmd->Start().has_value());
  std::vector<uint32_t> pids = Remember(ReadPids(dir, PidNames()));
  for (uint32_t pid : pids) ASSERT_FALSE(Gone(pid)) << pid;
  KillTree(*cmd);
  EXPECT_EQ(testing::ErrorOf(cmd->Wait()).Message(), "signal: killed");
  ExpectAllGone(pids);
}

TEST_F(TreeRootTest, LeftoversDieWithTheCommandUnlessKept) {
  struct Case {
    std::string Name;
    Leftovers Mode;
    bool Survive;
  };
  const Case cases[] = {{"kill", Leftovers::kKill, false}, {"keep", Leftovers::kKeep, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempDir dir;
    auto cmd = NewCommand("sh", {"-c", EscapeesScript(dir) + "exit 3"});
    cmd->SetHoldTree(c.Mode);
    cmd->SetWaitDelay(100ms);
    ASSERT_TRUE(cmd->Start().has_value());
    base::Error err = testing::ErrorOf(cmd->Wait());
    EXPECT_EQ(err.Message(), "exit status 3") << "the root ends as the command ended";
    std::vector<uint32_t> pids = Remember(ReadPids(dir, PidNames()));
    if (c.Survive) {
      for (size_t i = 0; i < pids.size(); ++i) EXPECT_FALSE(Gone(pids[i])) << kWaysOut[i];
    } else {
      ExpectAllGone(pids);
    }
  }
}

TEST_F(TreeRootTest, EndsTheWayTheCommandEnded) {
  struct Case {
    std::string Script;
    std::string WantErr;
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"echo out; echo err >&2; exit 7", "exit status 7"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    auto cmd = NewCommand("sh", {"-c", c.Script});
    cmd->SetHoldTree(Leftovers::kKill);
    ASSERT_TRUE(cmd->Start().has_value());
    EXPECT_EQ(testing::ErrorOf(cmd->Wait()).Message(), c.WantErr);
  }
}

TEST_F(TreeRootTest, OutputReachesTheCaller) {
  class Collect : public Writer {
   public:
    void Write(std::string_view data) override { Text += data; }
    std::string Text;
  };
  auto out = std::make_shared<Collect>();
  auto cmd = NewCommand("sh", {"-c", "echo one; echo two >&2"});
  cmd->SetHoldTree(Leftovers::kKill);
  cmd->SetStdout(out);
  cmd->SetStderr(out);
  ASSERT_FALSE(testing::ErrorOf(cmd->Run()));
  EXPECT_EQ(out->Text, "one\ntwo\n");
}

}  // namespace
}  // namespace quillmar::proc
