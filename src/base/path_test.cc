#include "base/path.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quillmar::base {
namespace {

TEST(PathTest, CleanFollowsTheLexicalRules) {
  struct Case {
    std::string_view In, Want;
  } cases[] = {
      {"", "."},           {"a//b/../c", "a/c"}, {"abc", "abc"},       {"abc/def/", "abc/def"},
      {"a/b/c/./", "a/b/c"}, {"/", "/"},        {"//abc", "/abc"},     {"./", "."},
      {"..", ".."},        {"../..", "../.."},  {"../../abc", "../../abc"},
      {"/..", "/"},        {"/../abc", "/abc"}, {"a/../..", ".."},     {"abc/./../def", "def"},
      {"abc//./../def", "def"}, {"a/b/../../../c", "../c"}, {"/a/b/../../../c", "/c"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.In), c.Want) << "input " << c.In;
}

TEST(PathTest, JoinSkipsEmptyElementsAndCleans) {
  EXPECT_EQ(JoinPath({"a", "", "b/../c"}), "a/c");
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"/", "x"}), "/x");
  EXPECT_EQ(JoinPath({"a/", "/b"}), "a/b");
}

TEST(PathTest, RelMatchesJoinAndRefusesTheImpossible) {
  struct Case {
    std::string_view Base, Target, Want;  // want "" = error
  } cases[] = {
      {"a/b", "a/b", "."},       {"a/b/.", "a/b", "."},     {"a/b", "a/b/c", "c"},
      {"a/b", "a/c", "../c"},    {"/a/b", "/c/d", "../../c/d"}, {"/", "/a", "a"},
      {".", "a/b", "a/b"},       {"a", "..", "../.."},     {"/a", "b", ""},
      {"..", "a", ""},           {"../a", "b", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = RelPath(c.Base, c.Target);
    if (c.Want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.Base << " -> " << c.Target << " gave " << got.value_or("");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.Base << " -> " << c.Target << ": " << got.error().Message();
    EXPECT_EQ(*got, c.Want) << c.Base << " -> " << c.Target;
    EXPECT_EQ(JoinPath({c.Base, *got}), CleanPath(c.Target));
  }
}

TEST(PathTest, LocalAndWithin) {
  struct Case {
    std::string_view Path;
    bool Local;
  } local_cases[] = {{"", false},    {".", true},     {"a/b", true},     {"a/../b", true},
                     {"..", false},  {"a/../..", false}, {"/a", false},   {"../x", false},
                     {"..x", true},  {"a/..b", true}};
  for (const Case& c : local_cases) EXPECT_EQ(IsLocalPath(c.Path), c.Local) << c.Path;

  EXPECT_TRUE(IsWithinPath("/w", "/w"));
  EXPECT_TRUE(IsWithinPath("/w", "/w/a/../b"));
  EXPECT_FALSE(IsWithinPath("/w", "/wx"));
  EXPECT_FALSE(IsWithinPath("/w", "/w/../x"));
  EXPECT_TRUE(IsWithinPath("/", "/anything"));
  EXPECT_FALSE(IsWithinPath("/w", "w/a"));
}

TEST(PathTest, DirBaseExt) {
  EXPECT_EQ(DirName("a/b"), "a");
  EXPECT_EQ(DirName("b"), ".");
  EXPECT_EQ(DirName("/b"), "/");
  EXPECT_EQ(BaseName("a/b/"), "b");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(ExtName("a.tar.gz"), ".gz");
  EXPECT_EQ(ExtName("dir.d/file"), "");
}

TEST(PathTest, ResolveExistingPrefixFollowsLinksAndKeepsTheMissingTail) {
  testing::TempDir dir;
  std::string real_root = *EvalSymlinks(dir.Path().string());
  std::filesystem::create_directories(dir.Path() / "real/sub");
  std::filesystem::create_directory_symlink(dir.Path() / "real", dir.Path() / "link");

  Result<std::string> missing = ResolveExistingPrefix(dir.Join("link/sub/new/file.txt"));
  ASSERT_TRUE(missing.has_value()) << missing.error().Message();
  EXPECT_EQ(*missing, real_root + "/real/sub/new/file.txt");

  Result<std::string> existing = ResolveExistingPrefix(dir.Join("link/sub"));
  ASSERT_TRUE(existing.has_value());
  EXPECT_EQ(*existing, real_root + "/real/sub");

  // A symlink that escapes is resolved, so a later containment check sees it.
  std::filesystem::create_directory_symlink("/", dir.Path() / "escape");
  EXPECT_EQ(*ResolveExistingPrefix(dir.Join("escape/etc/nothing-here")), "/etc/nothing-here");

  Result<std::string> gone = EvalSymlinks(dir.Join("nope"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(Is(gone.error(), kErrNotExist));
  EXPECT_EQ(ErrnoOf(gone.error()), ENOENT);
}

}  // namespace
}  // namespace quillmar::base
