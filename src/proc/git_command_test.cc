#include "proc/git_command.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proc/look_path.h"
#include "testing/temp_dir.h"

namespace quillmar::proc {
namespace {

namespace fs = std::filesystem;

bool RunShell(const std::string& dir, const std::string& script) {
  auto cmd = NewCommand("sh", {"-c", script});
  cmd->SetDir(dir);
  return cmd->Run().has_value();
}

// A repository whose configuration and hooks folder run a program at each
// opportunity, each leaving a witness file beside the repository.
class GitCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LookPath("git")) GTEST_SKIP() << "git is not installed";
    repo_ = tmp_.Join("repo");
    fs::create_directories(repo_);
    auto witness = [&](const std::string& name, const std::string& tail) {
      std::string script = tmp_.Join(name + ".sh");
      tmp_.WriteFile(name + ".sh", "#!/bin/sh\ntouch " + tmp_.Join(name) + "\n" + tail);
      fs::permissions(script, fs::perms::owner_all);
      return script;
    };
    std::string hook = witness("hook", "");
    std::string fsmonitor = witness("fsmonitor", "exit 1\n");
    std::string ext_diff = witness("extdiff", "");
    std::string textconv = witness("textconv", "cat \"$1\"\n");
    ASSERT_TRUE(RunShell(repo_,
                         "git init -q . && git config user.email t@example.com && "
                         "git config user.name t && echo a > f.txt && git add f.txt && "
                         "git commit -qm one && echo b > f.txt && git commit -qam two && "
                         "echo '*.txt diff=conv' > .gitattributes && "
                         "cp " +
                             hook +
                             " .git/hooks/pre-commit && "
                             "git config core.fsmonitor " +
                             fsmonitor +
                             " && "
                             "git config diff.external " +
                             ext_diff +
                             " && "
                             "git config diff.conv.textconv " +
                             textconv + " && echo c > f.txt"));
  }

  testing::TempDir tmp_;
  std::string repo_;
};

TEST_F(GitCommandTest, RunsNoProgramTheRepositoryNames) {
  struct Case {
    const char* Witness;
    std::vector<std::string> Args;
  } cases[] = {
      {"hook", {"commit", "--allow-empty", "-qm", "x"}},
      {"fsmonitor", {"status", "--porcelain"}},
      {"extdiff", {"diff"}},
      {"textconv", {"log", "-p", "--", "f.txt"}},
  };
  for (const Case& c : cases) {
    for (const Case& other : cases) fs::remove(tmp_.Join(other.Witness));
    const std::string witness = tmp_.Join(c.Witness);
    auto safe = GitCommand(base::Background(), c.Args);
    safe->SetDir(repo_);
    EXPECT_TRUE(safe->Run().has_value()) << c.Witness;
    EXPECT_FALSE(fs::exists(witness)) << c.Witness << " ran through the program's own git";
    // The same call through plain git does run it: the repository is armed.
    std::string plain = "git";
    for (const std::string& arg : c.Args) plain += " '" + arg + "'";
    ASSERT_TRUE(RunShell(repo_, plain + " >/dev/null 2>&1; true"));
    EXPECT_TRUE(fs::exists(witness)) << c.Witness << " is not armed";
  }
}

TEST(SafeGitArgsTest, TurnsOffDriversOnlyWhereTheSubcommandTakesTheOptions) {
  using Args = std::vector<std::string>;
  const Args prefix = {"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"};
  auto with = [&](Args tail) {
    Args out = prefix;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  EXPECT_EQ(SafeGitArgs({"log", "-p"}), with({"log", "--no-ext-diff", "--no-textconv", "-p"}));
  EXPECT_EQ(SafeGitArgs({"status"}), with({"status"}));
  EXPECT_EQ(SafeGitArgs({}), prefix);
}

}  // namespace
}  // namespace quillmar::proc
