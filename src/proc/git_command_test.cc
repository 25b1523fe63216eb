#include "proc/git_command.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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
    std::string driver = witness("diffdriver", "");
    std::string clean = witness("clean", "cat\n");
    std::string process = witness("process", "");
    std::string included = witness("included", "cat\n");
    std::string merge = witness("mergedriver", "");
    std::string gpg = witness("gpg", "exit 1\n");
    std::string editor = witness("editor", "");
    std::string upload = witness("uploadpack", "exit 1\n");
    std::string proxy = witness("proxy", "exit 1\n");
    tmp_.WriteFile("plant.inc", "[filter \"inc\"]\n\tclean = " + included + "\n");
    const std::string other = tmp_.Join("other");
    ASSERT_TRUE(
        RunShell(repo_,
                 "git init -q . && git config user.email t@example.com && "
                 "git config user.name t && echo a > f.txt && echo a > m.txt && "
                 "git add f.txt m.txt && git commit -qm one && "
                 "git checkout -qb side && echo side > m.txt && git commit -qam side && "
                 "git checkout -q - && echo main > m.txt && git commit -qam main && "
                 "echo b > f.txt && git commit -qam two && "
                 "git init -q " +
                     other + " && git -C " + other +
                     " -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m x && "
                     "git remote add origin " +
                     other +
                     " && "
                     "printf '*.txt diff=conv\\n*.md diff=drv\\n*.dat filter=x\\n"
                     "*.dyn filter=y\\n*.inc filter=inc\\nm.txt merge=mx\\n' > .gitattributes && "
                     "echo x > g.md && git add g.md && echo y > g.md && "
                     "echo d > g.dat && echo d > g.dyn && echo d > g.inc && "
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
                     textconv +
                     " && "
                     "git config diff.drv.command " +
                     driver +
                     " && "
                     "git config filter.x.clean " +
                     clean +
                     " && "
                     "git config filter.x.required true && "
                     "git config filter.y.process " +
                     process +
                     " && "
                     "git config include.path " +
                     tmp_.Join("plant.inc") +
                     " && "
                     "git config merge.mx.driver " +
                     merge +
                     " && "
                     "git config commit.gpgSign true && "
                     "git config gpg.program " +
                     gpg +
                     " && "
                     "git config core.editor " +
                     editor +
                     " && "
                     "git config remote.origin.uploadpack " +
                     upload +
                     " && "
                     "git config core.gitProxy " +
                     proxy +
                     " && "
                     "echo c > f.txt"));
  }

  testing::TempDir tmp_;
  std::string repo_;
};

// Each kind of program a repository can name, planted: the program's own
// git runs none of them, and plain git (the control) runs each.
TEST_F(GitCommandTest, RunsNoProgramTheRepositoryNames) {
  struct Case {
    const char* Witness;
    std::vector<std::string> Args;
    bool Succeeds = true;  // the call itself succeeds with the program disarmed
  } cases[] = {
      {"hook", {"commit", "--allow-empty", "--no-gpg-sign", "-qm", "x"}},
      {"fsmonitor", {"status", "--porcelain"}},
      {"extdiff", {"diff"}},
      {"textconv", {"log", "-p", "--", "f.txt"}},
      {"diffdriver", {"diff", "--", "g.md"}},
      {"clean", {"hash-object", "g.dat"}},
      {"process", {"hash-object", "g.dyn"}, false},
      {"included", {"hash-object", "g.inc"}},
      {"mergedriver", {"merge-tree", "--write-tree", "HEAD", "side"}, false},
      {"gpg", {"commit", "--allow-empty", "-qm", "signed"}},
      {"editor", {"commit", "--allow-empty"}, false},
      {"uploadpack", {"fetch", "-q", "origin"}},
      // Nothing listens on port 1: the direct connection fails at once.
      {"proxy", {"ls-remote", "git://127.0.0.1:1/x"}, false},
  };
  for (const Case& c : cases) {
    for (const Case& other : cases) fs::remove(tmp_.Join(other.Witness));
    const std::string witness = tmp_.Join(c.Witness);
    auto safe = GitCommand(base::Background(), repo_, c.Args);
    base::Result<void> ran = safe->Run();
    if (c.Succeeds) EXPECT_TRUE(ran.has_value()) << c.Witness << ": " << ran.error().Message();
    EXPECT_FALSE(fs::exists(witness)) << c.Witness << " ran through the program's own git";
    // The same call through plain git does run it: the repository is armed.
    std::string plain = "git";
    for (const std::string& arg : c.Args) plain += " '" + arg + "'";
    ASSERT_TRUE(RunShell(repo_, plain + " >/dev/null 2>&1; true"));
    EXPECT_TRUE(fs::exists(witness)) << c.Witness << " is not armed";
  }
}

// A call without arguments in a repository that names remote programs
// gets no option inserted after a subcommand it does not have.
TEST_F(GitCommandTest, NoArgumentsInARepositoryWithRemotePrograms) {
  auto cmd = GitCommand(base::Background(), repo_, {});
  // git without a subcommand prints its usage and fails; it starts all the same.
  base::Result<void> ran = cmd->Run();
  ASSERT_FALSE(ran.has_value());
  EXPECT_NE(base::As<ExitError>(ran.error()), nullptr) << ran.error().Message();
}

// GIT_EXTERNAL_DIFF of the process never reaches git, even for a call
// whose subcommand takes no --no-ext-diff: an alias shows the environment
// git passes on.
TEST_F(GitCommandTest, ExternalDiffOfTheEnvironmentStaysBehind) {
  ::setenv("GIT_EXTERNAL_DIFF", tmp_.Join("extdiff.sh").c_str(), 1);
  class Collect : public Writer {
   public:
    void Write(std::string_view data) override { Text.append(data); }
    std::string Text;
  };
  auto out = std::make_shared<Collect>();
  auto cmd = GitCommand(base::Background(), repo_, {"-c", "alias.environment=!env", "environment"});
  cmd->SetStdout(out);
  base::Result<void> ran = cmd->Run();
  ::unsetenv("GIT_EXTERNAL_DIFF");
  ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  EXPECT_NE(out->Text.find("GIT_CONFIG_COUNT="), std::string::npos) << out->Text;
  EXPECT_EQ(out->Text.find("GIT_EXTERNAL_DIFF="), std::string::npos) << out->Text;
}

// Every key of a configuration that names a program is overridden with a
// value that runs nothing; subsections keep their letter case, and other
// keys are left alone.
TEST(ProgramOverridesTest, NeutraliseEveryProgramKeyListed) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  using namespace std::string_literals;
  const std::string listed =
      "core.pager\nless\0"
      "core.editor\nvim\0"
      "filter.Lfs.clean\ngit-lfs clean\0"
      "filter.Lfs.required\0"
      "diff.Conv.textconv\nconv\0"
      "merge.drv.driver\nmerge %A\0"
      "credential.https://example.com/a=b.helper\nstore\0"
      "gpg.ssh.program\nssh-keygen\0"
      "pager.log\nless\0"
      "remote.origin.uploadpack\nevil\0"
      "submodule.lib.update\n!sh -c evil\0"
      "submodule.doc.update\nrebase\0"
      "alias.st\n!git status\0"
      "user.name\nsomeone\0"s;
  Pairs got = ProgramOverrides(listed);
  const Pairs always = ProgramOverrides("");
  Pairs want = always;
  Pairs named = {
      {"core.pager", "cat"},
      {"core.editor", ":"},
      {"filter.Lfs.clean", ""},
      {"filter.Lfs.required", "false"},
      {"diff.Conv.textconv", ""},
      {"merge.drv.driver", ""},
      {"credential.https://example.com/a=b.helper", ""},
      {"gpg.ssh.program", ""},
      {"pager.log", "false"},
      {"submodule.lib.update", "checkout"},
  };
  want.insert(want.end(), named.begin(), named.end());
  EXPECT_EQ(got, want);
}

TEST(SafeGitArgsTest, TurnsOffDriversOnlyWhereTheSubcommandTakesTheOptions) {
  using Args = std::vector<std::string>;
  const Args prefix = {"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false"};
  auto with = [&](Args tail) {
    Args out = prefix;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  for (const char* diffing : {"diff", "diff-files", "diff-index", "diff-tree", "format-patch",
                              "log", "show", "whatchanged"}) {
    EXPECT_EQ(SafeGitArgs({diffing, "-p"}), with({diffing, "--no-ext-diff", "--no-textconv", "-p"}))
        << diffing;
  }
  EXPECT_EQ(SafeGitArgs({"status"}), with({"status"}));
  EXPECT_EQ(SafeGitArgs({}), prefix);
}

}  // namespace
}  // namespace quillmar::proc
