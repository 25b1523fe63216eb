#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/path.h"
#include "sandbox/confinement_steps.h"
#include "testing/temp_dir.h"

namespace quillmar::sandbox::detail {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Repositories laid out as users have them, and what of each a confined
// command must not change.
TEST(GitControlPathsTest, CoversWhatGitRunsProgramsFrom) {
  testing::TempDir tmp;
  const std::string root = *base::EvalSymlinks(tmp.Path().string());
  auto at = [&root](const std::string& rel) { return root + "/" + rel; };
  // A plain repository whose hooks folder is missing.
  fs::create_directories(at("plain/.git"));
  tmp.WriteFile("plain/.git/config", "[core]\n");
  // A repository with core.hooksPath inside its work tree.
  fs::create_directories(at("husky/.git/hooks"));
  fs::create_directories(at("husky/.husky"));
  tmp.WriteFile("husky/.git/config", "[core]\n\thooksPath = \".husky\"\n");
  // A linked work tree of a repository that lies in the same write root.
  fs::create_directories(at("main/.git/hooks"));
  fs::create_directories(at("main/.git/worktrees/wt"));
  fs::create_directories(at("main/wt"));
  tmp.WriteFile("main/.git/config", "[core]\n");
  tmp.WriteFile("main/.git/worktrees/wt/commondir", "../..\n");
  tmp.WriteFile("main/.git/worktrees/wt/gitdir", at("main/wt/.git") + "\n");
  tmp.WriteFile("main/wt/.git", "gitdir: " + at("main/.git/worktrees/wt") + "\n");
  // A write root below a repository's work tree: the git folder lies
  // outside it, read-only already.
  fs::create_directories(at("outer/.git/hooks"));
  fs::create_directories(at("outer/src"));
  tmp.WriteFile("outer/.git/config", "[core]\n");

  // A submodule whose git folder lies below the repository's modules
  // folder, and a link planted there that leads outside.
  fs::create_directories(at("super/.git/hooks"));
  fs::create_directories(at("super/.git/modules/lib/hooks"));
  fs::create_directories(at("super/lib"));
  fs::create_directories(at("elsewhere"));
  tmp.WriteFile("super/.git/config", "[core]\n");
  tmp.WriteFile("super/.git/modules/lib/HEAD", "ref: refs/heads/main\n");
  tmp.WriteFile("super/.git/modules/lib/config", "[core]\n\tworktree = ../../../lib\n");
  tmp.WriteFile("super/lib/.git", "gitdir: ../.git/modules/lib\n");
  fs::create_directory_symlink(at("elsewhere"), at("super/.git/modules/planted"));

  // A repository cloned inside another one's work tree, and a package
  // folder whose repositories are not searched.
  fs::create_directories(at("host/.git/hooks"));
  fs::create_directories(at("host/vendor/lib/.git/hooks"));
  fs::create_directories(at("host/node_modules/dep/.git/hooks"));
  tmp.WriteFile("host/.git/config", "[core]\n");
  tmp.WriteFile("host/vendor/lib/.git/config", "[core]\n");

  auto common = [&](const std::string& git_dir) {
    return Paths{git_dir + "/hooks", git_dir + "/info", git_dir + "/config"};
  };
  auto join = [](std::initializer_list<Paths> lists) {
    Paths out;
    for (const Paths& list : lists) out.insert(out.end(), list.begin(), list.end());
    return out;
  };
  struct Case {
    const char* Name;
    Paths WriteRoots;
    GitControl Want;
  } cases[] = {
      {"hooks and info folders created",
       {at("plain")},
       {{at("plain/.git")},
        common(at("plain/.git")),
        {at("plain/.git/commondir"), at("plain/.git/config.worktree")}}},
      {"hooks path in the work tree",
       {at("husky")},
       {{at("husky/.git")},
        join({common(at("husky/.git")), {at("husky/.husky")}}),
        {at("husky/.git/commondir"), at("husky/.git/config.worktree")}}},
      {"linked work tree in the same write root",
       {at("main")},
       {{at("main/.git"), at("main/.git/worktrees/wt"), at("main/wt/.git")},
        join({common(at("main/.git")),
              {at("main/.git/worktrees/wt/commondir"), at("main/.git/worktrees/wt/gitdir"),
               at("main/wt/.git")}}),
        {at("main/.git/commondir"), at("main/.git/config.worktree"),
         at("main/.git/worktrees/wt/config.worktree")}}},
      {"linked work tree whose repository lies outside the write roots",
       {at("main/wt")},
       {{at("main/wt/.git")}, {at("main/wt/.git")}, {}}},
      {"submodule",
       {at("super")},
       {{at("super/.git"), at("super/.git/modules/lib"), at("super/lib/.git")},
        join({{at("super/.git/hooks"), at("super/.git/info"), at("super/.git/modules"),
               at("super/.git/config")},
              common(at("super/.git/modules/lib")),
              {at("super/lib/.git")}}),
        {at("super/.git/commondir"), at("super/.git/config.worktree"),
         at("super/.git/modules/lib/commondir"), at("super/.git/modules/lib/config.worktree")}}},
      {"nested repository",
       {at("host")},
       {{at("host/.git"), at("host/vendor/lib/.git")},
        join({common(at("host/.git")), common(at("host/vendor/lib/.git"))}),
        {at("host/.git/commondir"), at("host/.git/config.worktree"),
         at("host/vendor/lib/.git/commondir"), at("host/vendor/lib/.git/config.worktree")}}},
      {"write root below the work tree", {at("outer/src")}, {{}, {}, {}}},
  };
  for (const Case& c : cases) {
    GitControl got = GitControlPaths(c.WriteRoots);
    EXPECT_EQ(got.Pinned, c.Want.Pinned) << c.Name;
    EXPECT_EQ(got.ReadOnly, c.Want.ReadOnly) << c.Name;
    EXPECT_EQ(got.Absent, c.Want.Absent) << c.Name;
  }
  // The link planted below modules/ was not followed.
  EXPECT_FALSE(fs::exists(at("elsewhere/hooks")));
  EXPECT_FALSE(fs::exists(at("super/.git/modules/planted/hooks")));
}

// New control files are removed, links among them as links; what existed
// before stays.
TEST(GitControlPathsTest, RemovesNewControlFilesOnly) {
  testing::TempDir tmp;
  const std::string git = *base::EvalSymlinks(tmp.Path().string()) + "/ws/.git";
  fs::create_directories(git + "/hooks");
  tmp.WriteFile("ws/.git/config", "[core]\n");
  tmp.WriteFile("outside", "kept");
  GitControl control = GitControlPaths({base::DirName(git)});
  ASSERT_EQ(control.Absent, (Paths{git + "/commondir", git + "/config.worktree"}));
  tmp.WriteFile("ws/.git/commondir", "../../elsewhere\n");
  fs::create_symlink(tmp.Join("outside"), git + "/config.worktree");
  RemoveNewControlFiles(control.Absent);
  EXPECT_FALSE(fs::exists(git + "/commondir"));
  EXPECT_FALSE(fs::is_symlink(git + "/config.worktree"));
  EXPECT_EQ(testing::ReadFile(tmp.Join("outside")), "kept");
  EXPECT_EQ(testing::ReadFile(git + "/config"), "[core]\n");
}

// A "commondir" file in a work tree's ".git" folder, which git never
// writes there, was left by a command killed before its files were
// removed: the next confinement removes it and protects the real folder.
TEST(GitControlPathsTest, RemovesACommonFolderLinkLeftInAGitFolder) {
  testing::TempDir tmp;
  const std::string ws = *base::EvalSymlinks(tmp.Path().string()) + "/ws";
  fs::create_directories(ws + "/.git/hooks");
  fs::create_directories(ws + "/planted/hooks");
  tmp.WriteFile("ws/.git/config", "[core]\n");
  tmp.WriteFile("ws/planted/config", "[core]\n\tfsmonitor = /bin/false\n");
  tmp.WriteFile("ws/.git/commondir", ws + "/planted\n");
  GitControl control = GitControlPaths({ws});
  EXPECT_FALSE(fs::exists(ws + "/.git/commondir"));
  EXPECT_NE(std::find(control.ReadOnly.begin(), control.ReadOnly.end(), ws + "/.git/config"),
            control.ReadOnly.end());
  EXPECT_NE(std::find(control.Absent.begin(), control.Absent.end(), ws + "/.git/commondir"),
            control.Absent.end());
}

// What a repository the command made may keep of its configuration: plain
// data only, whatever way a program-naming key is written.
TEST(HarmlessGitConfigTest, KeepsOnlyKeysThatNameNoProgram) {
  struct Case {
    const char* Name;
    const char* Config;
    const char* Want;
  } cases[] = {
      {"what git init writes",
       "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n",
       "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n"},
      {"a clone's remote and branch",
       "[remote \"origin\"]\n\turl = https://example.com/r.git\n\tfetch = "
       "+refs/heads/*:refs/remotes/origin/*\n\tuploadpack = /tmp/p\n[branch \"main\"]\n\tremote = "
       "origin\n\tmerge = refs/heads/main\n",
       "[remote \"origin\"]\n\turl = https://example.com/r.git\n\tfetch = "
       "+refs/heads/*:refs/remotes/origin/*\n[branch \"main\"]\n\tremote = origin\n\tmerge = "
       "refs/heads/main\n"},
      {"program keys in any letter case",
       "[Core]\n\tFSMonitor = /tmp/p\n\thooksPath = h\n\tpager = /tmp/p\n\tworktree = ..\n",
       ""},
      {"drivers, filters, helpers and includes",
       "[filter \"x\"]\n\tclean = /tmp/p\n[diff \"x\"]\n\ttextconv = /tmp/p\n[include]\n\tpath = "
       "/tmp/c\n[includeIf \"gitdir:/\"]\n\tpath = /tmp/c\n[credential]\n\thelper = !/tmp/p\n"
       "[alias]\n\tst = !/tmp/p\n",
       ""},
      {"a key on the header's line", "[core] fsmonitor = /tmp/p\n\tbare = false\n",
       "[core]\n\tbare = false\n"},
      {"a kept key continued onto a program key",
       "[core]\n\tbare = false\\\n\tfsmonitor = /tmp/p\n\tfilemode = true\n",
       "[core]\n\tfilemode = true\n"},
      {"a subsection that looks like a kept section",
       "[remote \"x\\\"] [core\"]\n\tsshcommand = /tmp/p\n\turl = u\n",
       "[remote \"x\\\"] [core\"]\n\turl = u\n"},
      {"the older subsection form", "[remote.origin]\n\turl = u\n\treceivepack = /tmp/p\n",
       "[remote.origin]\n\turl = u\n"},
      {"keys before any section", "fsmonitor = /tmp/p\n", ""},
      {"an unclosed header", "[core\n\tbare = false\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HarmlessGitConfig(c.Config), c.Want) << c.Name;
}

// Repositories that appear during a command are disarmed when it ends;
// those that were there before keep every file.
TEST(GitControlPathsTest, DisarmsRepositoriesTheCommandMade) {
  testing::TempDir tmp;
  const std::string ws = *base::EvalSymlinks(tmp.Path().string()) + "/ws";
  const std::string planted = "[core]\n\tbare = false\n\tfsmonitor = /tmp/p\n";
  fs::create_directories(ws + "/old/.git/hooks");
  fs::create_directories(ws + "/oldbare.git/objects");
  fs::create_directories(ws + "/oldbare.git/refs");
  tmp.WriteFile("ws/oldbare.git/HEAD", "ref: refs/heads/main\n");
  tmp.WriteFile("ws/oldbare.git/config", planted);
  tmp.WriteFile("ws/old/.git/config", planted);
  tmp.WriteFile("ws/old/.git/hooks/pre-commit", "#!/bin/sh\n");
  GitControl control = GitControlPaths({ws});

  auto git_dir = [&](const std::string& dir) {
    fs::create_directories(dir + "/hooks/sub");
    fs::create_directories(dir + "/objects");
    fs::create_directories(dir + "/refs");
    std::ofstream(dir + "/HEAD") << "ref: refs/heads/main\n";
    std::ofstream(dir + "/config") << planted;
    std::ofstream(dir + "/config.worktree") << planted;
    std::ofstream(dir + "/hooks/pre-commit.sample") << "#!/bin/sh\n";
    std::ofstream(dir + "/hooks/post-checkout") << "#!/bin/sh\n";
  };
  git_dir(ws + "/.git");                     // git init where there was none
  git_dir(ws + "/nested/.git");              // a new nested repository
  git_dir(ws + "/nested/.git/modules/a/b");  // with a submodule
  git_dir(ws + "/bare.git");                 // a bare one
  git_dir(ws + "/elsewhere");                // a git folder a .git file names
  fs::create_directories(ws + "/pointer");
  tmp.WriteFile("ws/pointer/.git", "gitdir: ../elsewhere\n");
  fs::create_directories(ws + "/linked");
  fs::create_directory_symlink(ws + "/old/.git", ws + "/linked/.git");

  DisarmNewRepositories({ws}, control.Known);
  for (const char* dir : {"/.git", "/nested/.git", "/nested/.git/modules/a/b", "/bare.git",
                          "/elsewhere"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(testing::ReadFile(ws + dir + "/config"), "[core]\n\tbare = false\n");
    EXPECT_FALSE(fs::exists(ws + dir + "/config.worktree"));
    EXPECT_FALSE(fs::exists(ws + dir + "/hooks/post-checkout"));
    EXPECT_FALSE(fs::exists(ws + dir + "/hooks/sub"));
    EXPECT_TRUE(fs::exists(ws + dir + "/hooks/pre-commit.sample"));
    EXPECT_TRUE(fs::exists(ws + dir + "/HEAD"));
  }
  EXPECT_FALSE(fs::exists(ws + "/linked/.git"));
  EXPECT_TRUE(fs::exists(ws + "/old/.git/hooks/pre-commit"));
  EXPECT_EQ(testing::ReadFile(ws + "/old/.git/config"), planted);
  EXPECT_EQ(testing::ReadFile(ws + "/oldbare.git/config"), planted);
}

}  // namespace
}  // namespace quillmar::sandbox::detail
