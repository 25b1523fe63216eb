#include <gtest/gtest.h>

#include "shellsafe/shellsafe.h"

namespace quillmar::shellsafe {
namespace {

constexpr uint8_t kW = kMutationWorkspace;
constexpr uint8_t kM = kMutationRepoMetadata;
constexpr uint8_t kH = kMutationHostState;
constexpr uint8_t kX = kMutationExternalState;

// Expected effect of a whole line. reader: IsPermissionReader.
struct Case {
  const char* Line;
  bool Known;
  uint8_t Mutations;
  bool Reader;
  bool Code;
  bool Network;
  const char* Family;
  const char* Reason;
};

void Check(const Case& c) {
  CommandEffect e = ClassifyBash(c.Line);
  SCOPED_TRACE(c.Line);
  EXPECT_EQ(e.Certainty == kCertaintyKnown, c.Known);
  EXPECT_EQ(e.Mutations, c.Mutations);
  EXPECT_EQ(e.IsPermissionReader(), c.Reader);
  EXPECT_EQ(e.ExecutesCode, c.Code);
  EXPECT_EQ(e.UsesNetwork, c.Network);
  EXPECT_EQ(e.Family, c.Family);
  EXPECT_EQ(e.Reason, c.Reason);
}

TEST(ClassifyBashTest, LinesAndSegments) {
  const Case cases[] = {
      {"", false, 0, false, false, false, "shell", "empty command"},
      {"   ", false, 0, false, false, false, "shell", "empty command"},
      {"ls -la", true, 0, true, false, false, "ls", ""},
      {"cat a | grep b", true, 0, true, false, false, "cat", ""},
      {"ls && rm -rf x", false, 0, false, false, false, "rm",
       "command effects are not statically known"},
      {"sleep 5 &", false, 0, false, false, false, "shell",
       "background or process lifecycle syntax"},
      {"ls; sleep 5 &", false, 0, false, false, false, "shell",
       "background or process lifecycle syntax"},
      {"echo $(sleep 1 &)", false, 0, false, false, false, "echo",
       "background or process lifecycle syntax"},
      {"ls 2>/dev/null", true, 0, true, false, false, "ls", ""},
      {"ls >NUL", true, 0, true, false, false, "ls", ""},
      {"ls > $null", true, 0, true, false, false, "ls", ""},
      {"go version 2>&1", true, 0, true, false, false, "go version", ""},
      {"ls > out.txt", true, kW, false, false, false, "ls", "writes command output"},
      {"ls > out.txt 2>&1", false, 0, false, false, false, "ls",
       "unsafe or unsupported redirection"},
      {"wc -l < in.txt", false, 0, false, false, false, "wc", "unsafe or unsupported redirection"},
      {"FOO=1 ls", true, 0, false, false, false, "ls", "environment prefix requires permission"},
      {"env FOO=1 ls", true, 0, false, false, false, "ls",
       "environment prefix requires permission"},
      {"env -i ls", false, 0, false, false, false, "env", "dynamic command shape"},
      {"cat \"$(ls)\"", true, 0, true, false, false, "cat", ""},
      {"cat $(ls)", false, 0, false, false, false, "cat", "dynamic command shape"},
      {"cat \"$(rm x)\"", false, 0, false, false, false, "cat", "dynamic command shape"},
      {"cat \"$(git rev-parse HEAD)\"", false, 0, false, false, false, "cat",
       "dynamic command shape"},
      {"find \"$(pwd)\" -name x", false, 0, false, false, false, "find", "dynamic command shape"},
      {"find . -name x -delete", true, kW, false, false, false, "find", "writes filesystem state"},
      {"find . -exec rm {} +", false, 0, false, true, false, "find", "executes a nested command"},
      {"find . -fprint=out", true, kW, false, false, false, "find", "writes filesystem state"},
      {"sort -o out.txt in.txt", true, kW, false, false, false, "sort", "writes command output"},
      {"sort --output=x", true, kW, false, false, false, "sort", "writes command output"},
      {"sort -r in.txt", true, 0, true, false, false, "sort", ""},
      {"uniq in.txt out.txt", true, kW, false, false, false, "uniq", "writes command output"},
      {"rg --pre=sh x", false, 0, false, true, false, "rg", "may execute another program"},
      {"hostname box", true, kH, false, false, false, "hostname", "sets the host name"},
      {"test -v 'a[$(id)]'", false, 0, false, true, false, "test",
       "evaluates a variable subscript"},
      {"git grep -Ocat x", false, 0, false, true, false, "git grep",
       "may execute an external pager"},
      {"docker ps", true, 0, true, false, true, "docker ps", ""},
      {"docker run x", false, 0, false, false, false, "docker",
       "command effects are not statically known"},
      {"node --version", true, 0, true, false, false, "node --version", ""},
      {"Get-ChildItem", true, 0, true, false, false, "get-childitem", ""},
      {"Test-NetConnection host", true, 0, false, false, true, "test-netconnection",
       "network probe requires permission"},
      {"C:/Windows/System32/whoami.exe", true, 0, true, false, false, "whoami", ""},
      {"'C:\\Windows\\whoami.exe'", true, 0, true, false, false, "whoami", ""},
      {"WHOAMI.EXE", false, 0, false, false, false, "whoami.exe",
       "command effects are not statically known"},
      {"pwd; ls", true, 0, true, false, false, "pwd", ""},
      {"ls > x; pwd", true, kW, false, false, false, "ls", "writes command output"},
      {"if true; then ls; fi", false, 0, false, false, false, "shell", "unsupported shell syntax"},
  };
  for (const Case& c : cases) Check(c);
}

// A line is a reader only when every command of it is: the one that runs
// code or writes may stand first or last, and a long option that writes
// may be abbreviated as getopt allows.
TEST(ClassifyBashTest, ListsAndAbbreviationsKeepTheWritingOrRunningCommand) {
  struct Row {
    const char* Line;
    bool Code;
    uint8_t Mutations;
  } rows[] = {
      {"git tag -v t; ls", true, 0},
      {"ls; git tag -v t", true, 0},
      {"sort --o=f in.txt", false, kW},
      {"sort --outp=f in.txt", false, kW},
      {"pwd; sort --o=f in.txt", false, kW},
  };
  for (const Row& row : rows) {
    CommandEffect e = ClassifyBash(row.Line);
    SCOPED_TRACE(row.Line);
    EXPECT_FALSE(e.IsPermissionReader());
    EXPECT_EQ(e.ExecutesCode, row.Code);
    EXPECT_EQ(e.Mutations, row.Mutations);
  }
}

TEST(ClassifyBashTest, SubcommandRules) {
  const Case cases[] = {
      {"git status", true, 0, true, false, false, "git status", ""},
      {"git -C repo status", true, 0, true, false, false, "git status", ""},
      {"git --git-dir=x status", false, 0, false, false, false, "git --git-dir=x",
       "git subcommand effects are not statically known"},
      {"git", false, 0, false, false, false, "git", "missing git subcommand"},
      {"git log -p", true, 0, true, false, false, "git log", ""},
      {"git log --output=x", true, kW, false, false, false, "git log", "writes command output"},
      {"git diff --ext-diff", false, 0, false, true, false, "git diff",
       "may execute an external diff helper"},
      {"git grep --open-files-in-pager=less x", false, 0, false, true, false, "git grep",
       "may execute an external pager"},
      {"git cat-file --textconv HEAD:x", false, 0, false, true, false, "git cat-file",
       "may execute an external content filter"},
      {"git push origin main", true, kX, false, false, true, "git push", "updates remote refs"},
      {"git fetch", true, kM, false, false, true, "git fetch", "updates remote-tracking refs"},
      {"git pull", true, kW | kM, false, false, true, "git pull",
       "updates workspace content and refs"},
      {"git branch", true, 0, true, false, false, "git branch", ""},
      {"git branch -a -v", true, 0, true, false, false, "git branch", ""},
      {"git branch --sort=-committerdate", true, 0, true, false, false, "git branch", ""},
      {"git branch --contains HEAD", true, 0, true, false, false, "git branch", ""},
      {"git branch feature", true, kM, false, false, false, "git branch",
       "creates or resets a branch ref"},
      {"git branch -l feature", true, 0, true, false, false, "git branch", ""},
      {"git branch -d feature", true, kM, false, false, false, "git branch",
       "updates branch refs or configuration"},
      {"git branch --contains", false, 0, false, false, false, "git branch",
       "missing branch filter value"},
      {"git branch --bogus", false, 0, false, false, false, "git branch", "unknown branch option"},
      {"git tag", true, 0, true, false, false, "git tag", ""},
      {"git tag -l stable", true, 0, true, false, false, "git tag", ""},
      {"git tag stable", true, kM, false, false, false, "git tag", "creates a tag ref"},
      {"git tag -d stable", true, kM, false, false, false, "git tag", "updates tag refs"},
      {"git tag -v stable", true, 0, false, true, false, "git tag",
       "tag verification may execute a signature helper"},
      {"git tag -v", false, 0, false, false, false, "git tag", "missing tag verification operand"},
      {"git tag --bogus -d stable", false, 0, false, false, false, "git tag", "unknown tag option"},
      {"git tag --contains", false, 0, false, false, false, "git tag", "missing tag filter value"},
      {"git config user.name", true, 0, true, false, false, "git config", ""},
      {"git config --get user.name", true, 0, true, false, false, "git config", ""},
      {"git config user.name Ann", true, kM, false, false, false, "git config",
       "updates git configuration"},
      {"git config --global user.name Ann", true, kH, false, false, false, "git config",
       "updates git configuration"},
      {"git config -e", true, kM, false, false, false, "git config",
       "opens an editor that can write git configuration"},
      {"git config --file x --get a.b", true, 0, true, false, false, "git config", ""},
      {"git clean -n", true, 0, true, false, false, "git clean", ""},
      {"git clean -dn", true, 0, true, false, false, "git clean", ""},
      {"git clean", true, kW, false, false, false, "git clean",
       "removes untracked workspace content"},
      {"git clean -nf", true, kW, false, false, false, "git clean",
       "removes untracked workspace content"},
      {"git clean -fd", true, kW, false, false, false, "git clean",
       "removes untracked workspace content"},
      {"git stash list", true, 0, true, false, false, "git stash", ""},
      {"git stash", false, 0, false, false, false, "git stash",
       "stash operation is not a proven reader"},
      {"git stash pop", true, kW | kM, false, false, false, "git stash",
       "updates stash or working tree state"},
      {"git commit -m msg", true, kM, false, false, false, "git commit",
       "creates a commit and moves refs"},
      {"git commit -am msg", true, kW | kM, false, false, false, "git commit",
       "commit form may include workspace content"},
      {"git commit", true, kW | kM, false, false, false, "git commit", "ambiguous commit form"},
      {"git commit -m", true, kW | kM, false, false, false, "git commit", "ambiguous commit form"},
      {"git commit -q", true, kW | kM, false, false, false, "git commit", "ambiguous commit form"},
      {"git remote", true, 0, true, false, false, "git remote", ""},
      {"git remote -v", true, 0, true, false, false, "git remote", ""},
      {"git remote get-url origin", true, 0, true, false, false, "git remote", ""},
      {"git remote add o url", true, kM, false, false, false, "git remote",
       "updates remote configuration or refs"},
      {"git remote show origin", false, 0, false, false, false, "git remote",
       "remote operation is not a proven local reader"},
      {"git reflog", true, 0, true, false, false, "git reflog", ""},
      {"git reflog expire --all", true, kM, false, false, false, "git reflog",
       "updates reflog metadata"},
      {"git worktree list", true, 0, true, false, false, "git worktree", ""},
      {"git worktree add ../x", true, kW | kM, false, false, false, "git worktree",
       "updates worktrees"},
      {"git submodule status", true, 0, true, false, false, "git submodule", ""},
      {"git submodule update", true, kW | kM, false, false, false, "git submodule",
       "updates submodule state"},
      {"date", true, 0, true, false, false, "date", ""},
      {"date +%s", true, 0, true, false, false, "date", ""},
      {"date -u", true, 0, true, false, false, "date", ""},
      {"date --iso-8601=seconds", true, 0, true, false, false, "date", ""},
      {"date -d yesterday", true, 0, true, false, false, "date", ""},
      {"date -d", false, 0, false, false, false, "date", "missing date reader value"},
      {"date -s now", true, kH, false, false, false, "date", "sets the host clock"},
      {"date 1200", true, kH, false, false, false, "date", "may set the host clock"},
      {"date -x", false, 0, false, false, false, "date", "unknown date option"},
      {"go version", true, 0, true, false, false, "go version", ""},
      {"go env GOPATH", true, 0, true, false, false, "go env", ""},
      {"go env -w GOFLAGS=-mod=mod", true, kH, false, false, false, "go env",
       "updates Go environment configuration"},
      {"go list -mod=mod ./...", true, kW, false, false, false, "go list",
       "may update module files"},
      {"go list -mod mod ./...", true, kW, false, false, false, "go list",
       "may update module files"},
      {"go build", false, 0, false, false, false, "go build",
       "go subcommand effects are not statically known"},
      {"go", false, 0, false, false, false, "go", "missing go subcommand"},
      {"npm ls", true, 0, true, false, false, "npm ls", ""},
      {"npm view react", true, 0, true, false, true, "npm view", ""},
      {"npm audit", true, 0, true, false, true, "npm audit", ""},
      {"npm audit fix", true, kW, false, false, true, "npm audit",
       "updates dependency manifests or lockfiles"},
      {"npm install", false, 0, false, false, false, "npm install",
       "npm subcommand effects are not statically known"},
      {"cargo search serde", true, 0, true, false, true, "cargo search", ""},
      {"cargo check", true, kW, false, true, false, "cargo check",
       "writes build artifacts and may run build scripts"},
      {"cargo build", false, 0, false, false, false, "cargo build",
       "cargo subcommand effects are not statically known"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(NormalizeRedirectsTest, Table) {
  struct Row {
    const char* Line;
    const char* Want;  // nullptr: fails
  };
  const Row rows[] = {
      {"go test ./... 2>&1", "go test ./..."},
      {"cmd >/dev/null 2>&1", "cmd"},
      {"ls", "ls"},
      {"  ls  ", "  ls  "},
      {"ls 2>/dev/null | wc", "ls  | wc"},
      {"ls &>/dev/null", "ls"},
      {"ls 3>&-", "ls"},
      {"{ ls; } 2>/dev/null", "{ ls; }"},
      {"( ls > x )", "( ls > x )"},
      {"cat < in", nullptr},
      {"ls > out", nullptr},
      {"ls >& /dev/null", nullptr},
      {"cat <<E\nx\nE", nullptr},
      {"echo 'open", nullptr},
  };
  for (const Row& r : rows) {
    std::optional<std::string> got = NormalizeBashSafeRedirectsForMatch(r.Line);
    if (r.Want == nullptr) {
      EXPECT_FALSE(got.has_value()) << r.Line;
    } else {
      ASSERT_TRUE(got.has_value()) << r.Line;
      EXPECT_EQ(*got, r.Want) << r.Line;
    }
  }
}

TEST(CommandArgvTest, EnvWrappersAndAssignments) {
  CommandArgvResult env = CommandArgv("env A=1 B=2 go test");
  EXPECT_TRUE(env.Ok);
  EXPECT_TRUE(env.EnvPrefix);
  EXPECT_EQ(env.Argv, (std::vector<std::string>{"go", "test"}));
  CommandArgvResult bare = CommandArgv("env");
  EXPECT_FALSE(bare.Ok);
  EXPECT_TRUE(bare.EnvPrefix);
  CommandArgvResult assigned = CommandArgv("  X=1 make 2>&1 ");
  EXPECT_TRUE(assigned.Ok);
  EXPECT_TRUE(assigned.EnvPrefix);
  EXPECT_EQ(assigned.Argv, (std::vector<std::string>{"make"}));
  CommandArgvResult plain = CommandArgv("make all");
  EXPECT_TRUE(plain.Ok);
  EXPECT_FALSE(plain.EnvPrefix);
  EXPECT_FALSE(CommandArgv("env -i ls").Ok);
  EXPECT_FALSE(CommandArgv("ls | wc").Ok);
}

TEST(ClassifyReadOnlyCommandTest, Substitutions) {
  std::optional<ReadOnlyCommand> cat = ClassifyReadOnlyCommand("cat \"$(ls)\"");
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(cat->Name, "cat");
  EXPECT_EQ(cat->Fields, (std::vector<std::string>{"cat", std::string(kSubstitutionMarker)}));
  std::optional<ReadOnlyCommand> git = ClassifyReadOnlyCommand("git log -n \"`echo 3`\"");
  ASSERT_TRUE(git.has_value());
  EXPECT_EQ(git->Subcommand, "log");
  std::optional<ReadOnlyCommand> docker = ClassifyReadOnlyCommand("Docker PS -a");
  ASSERT_TRUE(docker.has_value());
  EXPECT_EQ(docker->Name, "docker");
  EXPECT_EQ(docker->Subcommand, "ps");
  for (const char* no : {"cat $(ls)", "cat \"$(rm x)\"", "find \"$(pwd)\"", "cat \"$HOME\"",
                         "rm x", "", "cat \"$(ls > x)\"", "cat \"$(ls; ls)\""}) {
    EXPECT_FALSE(ClassifyReadOnlyCommand(no).has_value()) << no;
  }
}

TEST(NormalizedCommandNameTest, WindowsPaths) {
  struct Row {
    const char* Word;
    const char* Name;
  };
  const Row rows[] = {{"C:\\Tools\\Git.exe", "git"}, {"GIT.EXE", "git.exe"},
                      {"/usr/bin/env", "env"},       {"git/", "git"},
                      {"", "."},                     {"C:", "\\"},
                      {"\\\\host\\share\\x.exe", "x"}, {"Get-ChildItem", "get-childitem"}};
  for (const Row& r : rows) EXPECT_EQ(NormalizedCommandName(r.Word), r.Name) << r.Word;
}

}  // namespace
}  // namespace quillmar::shellsafe
