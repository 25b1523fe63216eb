#include "tool/builtin/walk_ignorer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmar::tool::builtin {
namespace {

// Points HOME, XDG_CONFIG_HOME and GIT_CONFIG_GLOBAL at a folder of the
// test, so the user's own git configuration never reaches the ignorer.
class ScopedGitEnv {
 public:
  explicit ScopedGitEnv(const std::string& home) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("GIT_CONFIG_GLOBAL");
  }
  ~ScopedGitEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(WalkIgnorerTest, ReanchorsPatternsOfDeeperIgnoreFiles) {
  struct Case {
    std::string Line, Dir, Want;
  };
  const std::vector<Case> cases = {
      {"*.log", "src/app", "/src/app/**/*.log"},
      {"build/", "src/app", "/src/app/**/build/"},
      {"/out", "src/app", "/src/app/out"},
      {"docs/*.md", "src/app", "/src/app/docs/*.md"},
      {"!keep.log", "src/app", "!/src/app/**/keep.log"},
      {"\\#hash", "src/app", "/src/app/**/#hash"},
      {"\\!bang", "d", "/d/**/!bang"},
      {"*.log", "", "*.log"},
      {"!keep.log", ".", "!keep.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ReanchorPattern(c.Line, c.Dir), c.Want) << c.Line << " in " << c.Dir;
  }
}

TEST(WalkIgnorerTest, FindsTheExcludesFileOfTheCoreSection) {
  struct Case {
    std::string Text, Want;
  };
  const std::vector<Case> cases = {
      {"[core]\n\texcludesFile = ~/.gitignore_global\n", "~/.gitignore_global"},
      {"[user]\nexcludesfile = no\n[core]\nexcludesfile=\"/a b\"\n", "/a b"},
      {"[core \"sub\"]\n excludesfile = /x\n", "/x"},
      {"# [core]\n; excludesfile = /c\n[core]\n", ""},
      {"excludesfile = /outside\n", ""},
      {"[Core]\nEXCLUDESFILE = /upper\n", "/upper"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ScanGitConfigExcludes(c.Text), c.Want) << c.Text;
  }
}

TEST(WalkIgnorerTest, SkipsByIgnoreFilesHiddenNamesAndSkipSet) {
  testing::TempDir tmp;
  ScopedGitEnv env(tmp.Join("home"));
  tmp.WriteFile("home/.config/git/ignore", "*.global\n");
  std::string repo = tmp.Join("repo");
  std::filesystem::create_directories(repo + "/.git/info");
  tmp.WriteFile("repo/.git/info/exclude", "excluded/\n");
  tmp.WriteFile("repo/.gitignore", "*.log\n!keep.log\n/top-only\n");
  tmp.WriteFile("repo/a/b/.gitignore", "*.tmp\n");

  struct Case {
    std::string Rel;
    bool IsDir;
    bool Want;
  };
  // In walk order: frames are kept for the directories that contain each
  // entry, so a/b's rules end where a/b ends.
  const std::vector<Case> cases = {
      {"a", true, false},
      {"a/b", true, false},
      {"a/b/x.tmp", false, true},
      {"a/b/c", true, false},
      {"a/b/c/y.tmp", false, true},
      {"a/b/z.log", false, true},
      {"a/b/keep.log", false, false},
      {"a/x.tmp", false, false},
      {"a/top-only", false, false},
      {"a/f.global", false, true},
      {"excluded", true, true},
      {".github", true, true},
      {".env", false, true},
      {"node_modules", true, true},
      {"top-only", false, true},
      {"src.c", false, false},
  };
  WalkIgnorer ig(repo, ReadRules{});
  ASSERT_EQ(ig.RepoRoot(), repo);
  ASSERT_FALSE(ig.Disabled());
  for (const auto& c : cases) {
    std::string path = repo + "/" + c.Rel;
    if (c.IsDir) std::filesystem::create_directories(path);
    EXPECT_EQ(ig.Skip(path, std::filesystem::path(path).filename().string(), c.IsDir), c.Want)
        << c.Rel;
    if (c.IsDir && !c.Want) ig.Enter(path);
  }
}

TEST(WalkIgnorerTest, RootsThatDisableOrEscapeTheRules) {
  testing::TempDir tmp;
  ScopedGitEnv env(tmp.Join("home"));
  std::string repo = tmp.Join("repo");
  std::filesystem::create_directories(repo + "/.git");
  tmp.WriteFile("repo/.gitignore", "build/\n*.log\n");
  std::filesystem::create_directories(repo + "/.github/node_modules");
  std::filesystem::create_directories(repo + "/build/node_modules");
  std::filesystem::create_directories(tmp.Join("plain/node_modules"));
  tmp.WriteFile("plain/.gitignore", "*.log\n");

  // A hidden root or an ignored root: nothing is passed over.
  for (const char* root : {"/.github", "/build"}) {
    WalkIgnorer ig(repo + root, ReadRules{});
    EXPECT_TRUE(ig.Disabled()) << root;
    EXPECT_FALSE(ig.Skip(repo + root + "/node_modules", "node_modules", true)) << root;
    EXPECT_FALSE(ig.Skip(repo + root + "/.env", ".env", false)) << root;
  }
  // Outside any repository ignore files have no effect, the fixed rules do.
  WalkIgnorer plain(tmp.Join("plain"), ReadRules{});
  EXPECT_EQ(plain.RepoRoot(), "");
  EXPECT_FALSE(plain.Skip(tmp.Join("plain/a.log"), "a.log", false));
  EXPECT_TRUE(plain.Skip(tmp.Join("plain/node_modules"), "node_modules", true));
  EXPECT_TRUE(plain.Skip(tmp.Join("plain/.hidden"), ".hidden", false));
  // The root itself is never passed over, whatever its name.
  WalkIgnorer nm(tmp.Join("plain/node_modules"), ReadRules{});
  EXPECT_FALSE(nm.Skip(tmp.Join("plain/node_modules"), "node_modules", true));
}

TEST(WalkIgnorerTest, ForbiddenDirectoriesArePassedOver) {
  testing::TempDir tmp;
  std::filesystem::create_directories(tmp.Join("w/secret"));
  std::filesystem::create_directories(tmp.Join("w/open"));
  ReadRules rules;
  rules.ForbidRoots = {std::filesystem::canonical(tmp.Join("w/secret")).string()};
  WalkIgnorer ig(tmp.Join("w"), rules);
  EXPECT_TRUE(ig.Skip(tmp.Join("w/secret"), "secret", true));
  EXPECT_FALSE(ig.Skip(tmp.Join("w/open"), "open", true));
}

}  // namespace
}  // namespace quillmar::tool::builtin
