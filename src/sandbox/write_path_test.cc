#include "sandbox/write_path.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/path.h"
#include "testing/temp_dir.h"

namespace quillmar::sandbox {
namespace {

namespace fs = std::filesystem;

// A home folder with the state root inside it, as a user's machine has them.
class WritePathTest : public ::testing::Test {
 protected:
  WritePathTest() : home_(*base::EvalSymlinks(tmp_.Path().string())), state_(home_ + "/.state") {
    fs::create_directories(state_);
  }

  std::string In(std::string_view rel) const { return home_ + "/" + std::string(rel); }

  testing::TempDir tmp_;
  std::string home_;
  std::string state_;
};

TEST_F(WritePathTest, NormalizeWriteDirExpandsJoinsAndRefuses) {
  struct Case {
    std::string Name;
    std::string Dir;
    std::string Base;
    std::string Home;
    std::string Path;     // expected path, or empty when an error is expected
    std::string Display;  // expected display, or the expected error text
  } cases[] = {
      {"blank", "  ", "/ws", home_, "", "write directory is empty"},
      {"glob", "src/*", "/ws", home_, "",
       "write directory \"src/*\" must be a concrete directory, not a glob"},
      {"tilde", "~/proj", "/ws", home_, In("proj"), "~/proj"},
      {"home variable", "${HOME}", "/ws", home_, home_, "~"},
      {"relative joins base", "out", "/ws", home_, "/ws/out", "/ws/out"},
      {"tilde without home", "~", "/ws", "", "",
       "write directory \"~\" uses ~ but the home directory is unknown"},
      {"home variable without home", "${HOME}/x", "/ws", " ", "",
       "write directory \"${HOME}/x\" uses ${HOME} but the home directory is unknown"},
  };
  for (const Case& c : cases) {
    base::Result<NormalizedWriteDir> got = NormalizeWriteDir(c.Dir, c.Base, c.Home);
    if (c.Path.empty()) {
      ASSERT_FALSE(got.has_value()) << c.Name;
      EXPECT_EQ(got.error().Message(), c.Display) << c.Name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.Name << ": " << got.error().Message();
    EXPECT_EQ(got->Path, c.Path) << c.Name;
    EXPECT_EQ(got->Display, c.Display) << c.Name;
  }
}

TEST_F(WritePathTest, NormalizeWriteDirsCollapsesAndReportsHome) {
  base::Result<NormalizedWriteDirs> got = NormalizeWriteDirs({"~", "~/x"}, "/ws", home_, state_);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_TRUE(got->IncludesHome);
  EXPECT_EQ(got->Roots, std::vector<std::string>{home_});
  EXPECT_EQ(got->Displays, std::vector<std::string>{"~"});

  base::Result<NormalizedWriteDirs> refused =
      NormalizeWriteDirs({"~/ok", "~/.state/sessions"}, "/ws", home_, state_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(),
            "write directory \"" + In(".state/sessions") +
                "\" is a Quillmar session or runtime-state path and cannot be granted");
}

TEST_F(WritePathTest, DisplayAndConfigFormsUseTheHome) {
  EXPECT_EQ(FormatConfigWritePath(In("proj"), home_), "${HOME}/proj");
  EXPECT_EQ(FormatConfigWritePath(home_, home_), "${HOME}");
  EXPECT_EQ(FormatConfigWritePath("/data", home_), "/data");
  EXPECT_EQ(DisplayWritePath(In("a/b"), home_), "~/a/b");
  EXPECT_EQ(DisplayWritePath("", home_), "");
}

TEST(PathWithinTest, ContainmentIsLexical) {
  struct Case {
    const char* Root;
    const char* Path;
    bool Within;
  } cases[] = {
      {"/d/work", "/d/work/x", true},  {"/d/work", "/d/workspace", false},
      {"/d/work", "/d/work", true},    {"/d/work", "/d", false},
      {"/d/work", "d/work/x", false},  {"/", "/anything", true},
      {"/d/work/", "/d/work/./x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathWithin(c.Root, c.Path), c.Within) << c.Root << " " << c.Path;
  }
}

TEST(CollapseWriteRootsTest, DropsDuplicatesAndNestedEntries) {
  EXPECT_EQ(CollapseWriteRoots({"/d/a", "/d/a/b", "/e/c", "/d/a"}),
            (std::vector<std::string>{"/d/a", "/e/c"}));
  EXPECT_EQ(CollapseWriteRoots({" ", ".", "/d/a/b/", "/d/a"}), std::vector<std::string>{"/d/a"});
  EXPECT_EQ(CollapseWriteRoots({}), std::vector<std::string>{});
}

TEST(IsFilesystemRootTest, OnlySeparatorsAreARootHere) {
  struct Case {
    const char* Path;
    bool Root;
  } cases[] = {{"/", true}, {"\\\\", true}, {"//", true}, {"/home", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsFilesystemRoot(c.Path), c.Root) << c.Path;
}

TEST_F(WritePathTest, ValidateWriteDirRefusesRootsAndStateLocations) {
  struct Case {
    std::string Path;
    bool Refused;
  } cases[] = {
      {"/", true},
      {state_, true},
      {In(".state/sessions/x"), true},
      {In(".state/Projects"), true},
      {In(".state/projects/p1"), true},
      {In(".state/desktop-window.json"), true},
      {In(".state/Settings.json"), true},
      {In(".state/cache"), false},
      {home_, false},
      {In(".state/sub/settings.json"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!ValidateWriteDir(c.Path, state_).has_value(), c.Refused) << c.Path;
  }
  base::Result<void> root = ValidateWriteDir("/", state_);
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().Message(),
            "write directory \"/\" is a filesystem root and cannot be granted");
}

TEST_F(WritePathTest, EnsureWriteDirEstablishesOnlyTheSameDirectory) {
  fs::create_directories(In("real"));
  fs::create_directory_symlink(In("real"), In("link"));
  tmp_.WriteFile("file", "x");

  base::Result<std::string> created = EnsureWriteDir(In("new/deep"), state_);
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ(*created, In("new/deep"));
  EXPECT_TRUE(fs::is_directory(In("new/deep")));

  struct Case {
    std::string Dir;
    std::string Error;
  } cases[] = {
      {"", "write directory is empty"},
      {"rel/dir", "write directory \"rel/dir\" is not absolute"},
      {In("link"), "approved write directory \"" + In("link") + "\" changed identity to \"" +
                       In("real") + "\""},
      {In("file"), "write path \"" + In("file") + "\" is not a directory"},
      {"/", "write directory \"/\" is a filesystem root and cannot be granted"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = EnsureWriteDir(c.Dir, state_);
    ASSERT_FALSE(got.has_value()) << c.Dir;
    EXPECT_EQ(got.error().Message(), c.Error) << c.Dir;
  }
}

TEST_F(WritePathTest, IsHomeDirComparesCanonicalForms) {
  EXPECT_TRUE(IsHomeDir(home_ + "/.", home_));
  EXPECT_FALSE(IsHomeDir(In("x"), home_));
  EXPECT_FALSE(IsHomeDir("", home_));
}

}  // namespace
}  // namespace quillmar::sandbox
