#include "workspace/handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>

#include "base/path.h"
#include "testing/temp_dir.h"
#include "workspace/real_path.h"
#include "workspace/step_hook.h"

namespace quillmar::workspace {
namespace {

namespace fs = std::filesystem;

struct Tree {
  testing::TempDir Tmp;
  std::string Root;
  Tree() {
    Root = *base::EvalSymlinks(Tmp.Path().string());
    fs::create_directories(Root + "/real/sub");
    std::ofstream(Root + "/real/f.txt") << "f";
    fs::create_directory_symlink(Root + "/real", Root + "/alias");
    fs::create_symlink(Root + "/real/f.txt", Root + "/file-link");
  }
};

TEST(PathHandleTest, ResolvesOnceAndJudgesTheRealEntry) {
  Tree t;
  struct Case {
    std::string Name, Path, Real;
    FinalLink Final;
    bool Exists;
    uint32_t Type;
    size_t Missing;
  };
  const std::vector<Case> cases = {
      {"a file", "real/f.txt", "real/f.txt", FinalLink::kFollow, true, S_IFREG, 0},
      {"through a linked folder", "alias/f.txt", "real/f.txt", FinalLink::kFollow, true, S_IFREG,
       0},
      {"a final link followed", "file-link", "real/f.txt", FinalLink::kFollow, true, S_IFREG, 0},
      {"a final link kept", "file-link", "file-link", FinalLink::kKeep, true, S_IFLNK, 0},
      {"a new file", "alias/new.txt", "real/new.txt", FinalLink::kFollow, false, 0, 0},
      {"new folders", "alias/a/b/new.txt", "real/a/b/new.txt", FinalLink::kFollow, false, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint64_t before = detail::ResolutionsForTesting();
    auto h = PathHandle::Resolve(t.Root + "/" + c.Path, c.Final);
    ASSERT_TRUE(h) << h.error().Message();
    EXPECT_EQ(detail::ResolutionsForTesting() - before, 1u);
    EXPECT_EQ(h->Path(), t.Root + "/" + c.Path);
    EXPECT_EQ(h->Real(), t.Root + "/" + c.Real);
    EXPECT_EQ(h->Judged().Exists, c.Exists);
    EXPECT_EQ(h->Judged().Type, c.Type);
    EXPECT_EQ(h->Missing().size(), c.Missing);
  }
}

TEST(PathHandleTest, TheHeldFolderIsWrittenEvenWhenItsNameNowLinksElsewhere) {
  Tree t;
  fs::create_directories(t.Root + "/elsewhere");
  auto h = PathHandle::Resolve(t.Root + "/real/sub/new.txt");
  ASSERT_TRUE(h) << h.error().Message();
  // The folder moves away and a link to another place takes its name.
  fs::rename(t.Root + "/real/sub", t.Root + "/real/moved");
  fs::create_directory_symlink(t.Root + "/elsewhere", t.Root + "/real/sub");
  ASSERT_TRUE(h->Replace("x", 0644));
  EXPECT_TRUE(fs::exists(t.Root + "/real/moved/new.txt"));
  EXPECT_FALSE(fs::exists(t.Root + "/elsewhere/new.txt"));
  auto now = h->Current();
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->Regular());
  EXPECT_FALSE(*now == h->Judged()) << "the entry was created after the resolution";
}

TEST(PathHandleTest, ALinkSwappedInAfterTheResolutionFailsTheWalk) {
  Tree t;
  fs::create_directories(t.Root + "/elsewhere");
  detail::SetStepHookForTesting([&](std::string_view step) {
    if (step != "real") return;
    fs::rename(t.Root + "/real", t.Root + "/real-aside");
    fs::create_directory_symlink(t.Root + "/elsewhere", t.Root + "/real");
  });
  auto h = PathHandle::Resolve(t.Root + "/real/f.txt");
  detail::SetStepHookForTesting(nullptr);
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().Message().find("symbolic link"), std::string::npos) << h.error().Message();

  // A missing folder created as a link before it is made fails as well.
  auto later = PathHandle::Resolve(t.Root + "/real-aside/later/x.txt");
  ASSERT_TRUE(later);
  fs::create_directory_symlink(t.Root + "/elsewhere", t.Root + "/real-aside/later");
  EXPECT_FALSE(later->MakeParents());
  EXPECT_TRUE(fs::is_empty(t.Root + "/elsewhere"));
}

}  // namespace
}  // namespace quillmar::workspace
