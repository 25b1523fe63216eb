#include <gtest/gtest.h>

#include <filesystem>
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
  tmp.WriteFile("main/wt/.git", "gitdir: " + at("main/.git/worktrees/wt") + "\n");
  // A write root below a repository's work tree: the git folder lies
  // outside it, read-only already.
  fs::create_directories(at("outer/.git/hooks"));
  fs::create_directories(at("outer/src"));
  tmp.WriteFile("outer/.git/config", "[core]\n");

  struct Case {
    const char* Name;
    Paths WriteRoots;
    GitControl Want;
  } cases[] = {
      {"hooks folder created",
       {at("plain")},
       {{at("plain/.git")}, {at("plain/.git/hooks"), at("plain/.git/config")}}},
      {"hooks path in the work tree",
       {at("husky")},
       {{at("husky/.git")}, {at("husky/.git/hooks"), at("husky/.git/config"), at("husky/.husky")}}},
      {"linked work tree",
       {at("main")},
       {{at("main/.git")}, {at("main/.git/hooks"), at("main/.git/config")}}},
      {"write root below the work tree", {at("outer/src")}, {{}, {}}},
  };
  for (const Case& c : cases) {
    GitControl got = GitControlPaths(c.WriteRoots);
    EXPECT_EQ(got.Pinned, c.Want.Pinned) << c.Name;
    EXPECT_EQ(got.ReadOnly, c.Want.ReadOnly) << c.Name;
  }
  // The linked work tree alone: its own ".git" entry and the shared folder.
  GitControl linked = GitControlPaths({at("main/wt"), at("main/.git")});
  EXPECT_EQ(linked.Pinned,
            (Paths{at("main/wt/.git"), at("main/.git/worktrees/wt"), at("main/.git")}));
  EXPECT_EQ(linked.ReadOnly, (Paths{at("main/.git/hooks"), at("main/.git/config")}));
}

}  // namespace
}  // namespace quillmar::sandbox::detail
