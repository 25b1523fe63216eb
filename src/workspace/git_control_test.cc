#include "workspace/git_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "testing/temp_dir.h"

namespace quillmar::workspace {
namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, std::string_view text) {
  fs::create_directories(base::DirName(path));
  std::ofstream(path) << text;
}

// A repository with a linked work tree, a submodule and a hooks folder
// named by its configuration, beside a bare repository.
struct Repo {
  testing::TempDir Tmp;
  std::string Root;
  Repo() {
    Root = *base::EvalSymlinks(Tmp.Path().string());
    Put(Root + "/w/.git/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(Root + "/w/.git/objects");
    Put(Root + "/w/.git/config", "[core]\n\thooksPath = \"tools/hooks\"\n");
    Put(Root + "/w/.git/worktrees/t/commondir", "../..\n");
    Put(Root + "/t/.git", "gitdir: " + Root + "/w/.git/worktrees/t\n");
    Put(Root + "/w/sub/.git", "gitdir: ../.git/modules/sub\n");
    Put(Root + "/bare.git/HEAD", "ref: refs/heads/main\n");
    fs::create_directories(Root + "/bare.git/objects");
  }
};

TEST(GitControlFileTest, NamesGitsExecutableFilesAndNothingElse) {
  Repo repo;
  struct Case {
    std::string Rel;
    std::optional<std::string> Want;
  };
  const std::vector<Case> cases = {
      {"w/.git/hooks/pre-commit", "git hook"},
      {"w/.git/hooks", "git hook"},
      {"w/.git/config", "git configuration"},
      {"w/.git/config.worktree", "git configuration"},
      {"w/.git/commondir", "git common-folder pointer"},
      {"w/.git/info/attributes", "git attributes file"},
      {"w/.git/modules/sub/hooks/post-checkout", "git folder of a submodule"},
      {"w/.git/modules/sub/config", "git folder of a submodule"},
      {"w/.git/worktrees/t/commondir", "git common-folder pointer"},
      {"w/.git/worktrees/t/config.worktree", "git configuration"},
      {"w/.git", "git folder pointer"},
      {"w/sub/.git", "git folder pointer"},
      {"t/.git", "git folder pointer"},
      {"w/tools/hooks/pre-push", "git hook"},
      {"bare.git/hooks/update", "git hook"},
      {"bare.git/config", "git configuration"},
      {"w/.git/objects/ab/cdef", std::nullopt},
      {"w/.git/HEAD", std::nullopt},
      {"w/.git/info/exclude", std::nullopt},
      {"w/src/config", std::nullopt},
      {"w/hooks/pre-commit", std::nullopt},
      {"w/.gitattributes", std::nullopt},
      {"w/tools/hooksx", std::nullopt},
      {"elsewhere/config", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GitControlFile(repo.Root + "/" + c.Rel), c.Want) << c.Rel;
  }
  EXPECT_TRUE(GitControlRefusal("a/.git/config", "git configuration").starts_with("blocked: "));
}

}  // namespace
}  // namespace quillmar::workspace
