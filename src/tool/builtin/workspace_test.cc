#include "tool/builtin/workspace.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/error.h"
#include "tool/builtin/write_declare.h"

namespace quillmar::tool::builtin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ResolveIn, JoinsRelativePathsOnly) {
  EXPECT_EQ(ResolveIn("/w", ""), "/w");
  EXPECT_EQ(ResolveIn("/w", "."), "/w");
  EXPECT_EQ(ResolveIn("/w", "a/../b"), "/w/b");
  EXPECT_EQ(ResolveIn("/w", "/etc/x"), "/etc/x");
  EXPECT_EQ(ResolveIn("", "a/../b"), "a/../b");
}

TEST(PathResolver, ResolvesTokensThroughReadRoots) {
  PathResolver resolver;
  resolver.RegisterReadRoot("@ref/", "/real/ref/");
  resolver.RegisterReadRoot("  ", "/ignored");
  struct Case {
    std::string Token;
    std::optional<ResolvedPath> Want;
  };
  for (const auto& c : std::vector<Case>{
           {"@ref/src\\app.go ",
            ResolvedPath{"/real/ref/src/app.go", "ref/src/app.go", "/real/ref", "ref", true}},
           {"ref", ResolvedPath{"/real/ref", "ref", "/real/ref", "ref", true}},
           {"ref/", ResolvedPath{"/real/ref", "ref", "/real/ref", "ref", true}},
           {"ref/../x", std::nullopt},
           {"refx/a", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(resolver.Resolve(c.Token), c.Want) << c.Token;
  }
  resolver.RegisterReadRoot("ref", "/other");
  EXPECT_EQ(resolver.Resolve("ref")->Path, "/other");

  // A token that leaves its root is an ordinary path below the working dir.
  EXPECT_EQ(ResolveReadablePath("/w", "ref/../x", &resolver),
            (ResolvedPath{"/w/x", "/w/x", "/w/x", "/w/x", false}));
  EXPECT_EQ(ResolveReadablePath("/w", "a", nullptr).Path, "/w/a");
}

TEST(ResolvedPath, HidesTheRealLocationOfExternalRoots) {
  ResolvedPath ext{"/real/ref/a", "ref/a", "/real/ref", "ref", true};
  EXPECT_EQ(ext.DisplayFor("/real/ref/a/b.go"), "ref/a/b.go");
  EXPECT_EQ(ext.DisplayFor("/real/ref"), "ref");
  EXPECT_EQ(ext.DisplayFor("/elsewhere/b.go"), "/elsewhere/b.go");
  EXPECT_EQ(ext.ErrorText(base::New("open /real/ref/a: denied; /real/ref")),
            "open ref/a: denied; ref");
  EXPECT_EQ(ext.ErrorText(base::Error()), "");
  ResolvedPath plain{"/w/a", "/w/a", "/w/a", "/w/a", false};
  EXPECT_EQ(plain.ErrorText(base::New("open /w/a")), "open /w/a");
}

TEST(SkipWalkDir, SkipsToolFoldersAndSystemTrees) {
  EXPECT_FALSE(SkipWalkDir("/w/.git", "/w/.git", ".git"));
  EXPECT_TRUE(SkipWalkDir("/w", "/w/.git", ".git"));
  EXPECT_TRUE(SkipWalkDir("/w", "/w/a/node_modules", "node_modules"));
  EXPECT_FALSE(SkipWalkDir("/w", "/w/Vendor", "Vendor"));
  EXPECT_TRUE(SkipWalkDir("/", "/proc", "proc"));
  EXPECT_FALSE(SkipWalkDir("/", "/w/proc", "proc"));
}

TEST(TerminalErrors, ReadAsTheClientReportsThem) {
  EXPECT_EQ(TerminalExitError(3).Message(), "exit status 3");
  EXPECT_EQ(TerminalTimeoutError(seconds(90)).Message(),
            "command timed out after 1m30s (terminal killed)");
  EXPECT_EQ(TerminalTimeoutError(milliseconds(250)).Message(),
            "command timed out after 250ms (terminal killed)");
  EXPECT_EQ(TerminalTimeoutError(seconds(0)).Message(), "command timed out (terminal killed)");
}

TEST(DeclareParentWriteDirs, DeclaresTheParentFolders) {
  struct Case {
    std::string Path;
    std::vector<std::string> Dirs;
    std::string Error;
  };
  for (const auto& c : std::vector<Case>{
           {"notes/todo.md", {"/w/notes"}, ""},
           {"todo.md", {"/w"}, ""},
           {"/etc/x", {"/etc"}, ""},
           {"  ", {}, "path is required"},
           {"", {}, "path is required"},
       }) {
    auto got = DeclareParentWriteDirs("/w", {c.Path});
    if (c.Error.empty()) {
      ASSERT_TRUE(got) << c.Path << ": " << got.error().Message();
      EXPECT_EQ(got->Directories, c.Dirs) << c.Path;
      EXPECT_EQ(got->Justification, "");
    } else {
      ASSERT_FALSE(got) << c.Path;
      EXPECT_EQ(got.error().Message(), c.Error);
    }
  }
  auto relative = DeclareParentWriteDirs("", {"a.txt", "b/c.txt", "b/d.txt"});
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->Directories, (std::vector<std::string>{"b", "b"}));
}

TEST(EffectiveWriteRoots, PrefersTheLiveSetAndAddsPerCallRoots) {
  auto ctx = sandbox::WithPerCallWriteRoots(base::Background(), {"/a/sub", "/c"});
  EXPECT_EQ(EffectiveWriteRoots(ctx, nullptr, {"/a"}), (std::vector<std::string>{"/a", "/c"}));
  EXPECT_EQ(EffectiveWriteRoots(base::Background(), nullptr, {"/a"}),
            std::vector<std::string>{"/a"});
  sandbox::WritableRootSet set({"/b"});
  auto got = EffectiveWriteRoots(base::Background(), &set, {"/a"});
  EXPECT_EQ(got, std::vector<std::string>{"/b"});
}

}  // namespace
}  // namespace quillmar::tool::builtin
