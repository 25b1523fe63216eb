#include "tool/builtin/workspace_frame.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path.h"
#include "testing/temp_dir.h"

namespace quillmar::tool::builtin {
namespace {

namespace fs = std::filesystem;

std::string RealTemp(const testing::TempDir& tmp) {
  auto real = base::EvalSymlinks(tmp.Path().string());
  return real ? *real : tmp.Path().string();
}

TEST(WorkspaceFrame, NeverTakesNoRootsForAnywhere) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  fs::create_directories(base + "/w");
  struct Case {
    std::string Name;
    Workspace Ws;
    std::string Error;  // "" when the frame builds
    std::vector<std::string> Roots;
  };
  const std::vector<Case> cases = {
      {"no roots and no working directory", Workspace{}, "no writable roots", {}},
      {"working directory alone", Workspace{.WorkDir = base + "/w"}, "", {base + "/w"}},
      {"configured roots win",
       Workspace{.WorkDir = base, .WriteRoots = {base + "/w"}},
       "",
       {base + "/w"}},
      {"a root that does not exist",
       Workspace{.WriteRoots = {base + "/w", base + "/gone"}},
       "/gone",
       {}},
  };
  for (const auto& c : cases) {
    auto frame = WorkspaceFrame::New(c.Ws);
    if (c.Error.empty()) {
      ASSERT_TRUE(frame) << c.Name << ": " << frame.error().Message();
      EXPECT_EQ(frame->WriteRoots(), c.Roots) << c.Name;
    } else {
      ASSERT_FALSE(frame) << c.Name;
      EXPECT_NE(frame.error().Message().find(c.Error), std::string::npos)
          << c.Name << ": " << frame.error().Message();
    }
  }
}

TEST(WorkspaceFrame, ConfinesEveryCallToTheRootsInForce) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  fs::create_directories(base + "/w");
  fs::create_directories(base + "/granted");
  fs::create_directories(base + "/forbid");
  auto set = std::make_shared<sandbox::WritableRootSet>(std::vector<std::string>{base + "/w"});
  auto frame = WorkspaceFrame::New(
      Workspace{.WorkDir = base + "/w", .ForbidRoots = {base + "/forbid"}, .RootSet = set});
  ASSERT_TRUE(frame) << frame.error().Message();
  const auto ctx = base::Background();
  EXPECT_EQ(frame->ResolveWritePath("a/b.txt"), base + "/w/a/b.txt");
  EXPECT_TRUE(frame->ConfineWriteFor(ctx, frame->ResolveWritePath("a/b.txt")));
  EXPECT_FALSE(frame->ConfineWriteFor(ctx, base + "/granted/x.txt"));
  set->GrantSession({base + "/granted"});
  EXPECT_TRUE(frame->ConfineWriteFor(ctx, base + "/granted/x.txt")) << "grants count at once";
  EXPECT_TRUE(frame->ConfinePreviewFor(ctx, base + "/granted/x.txt"));

  auto forbidden = frame->ResolveRead(ctx, base + "/forbid/a.txt");
  ASSERT_FALSE(forbidden);
  EXPECT_TRUE(base::Is(forbidden.error(), base::kErrNotExist));
  auto ok = frame->ResolveRead(ctx, "src/main.cc");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Resolved.Path, base + "/w/src/main.cc");
  EXPECT_EQ(ok->Real, base + "/w/src/main.cc");
}

TEST(NarrowShellWriteRoots, NarrowsOnlyAnEnforcingSandbox) {
  testing::TempDir tmp;
  std::string base = RealTemp(tmp);
  fs::create_directories(base + "/w/sub");
  sandbox::Spec off{.Mode = "off", .WriteRoots = {base + "/w"}};
  auto kept = NarrowShellWriteRoots(off, {base + "/w/sub"});
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value());

  sandbox::Spec enforce{.Mode = "enforce", .WriteRoots = {base + "/w"}};
  auto none = NarrowShellWriteRoots(enforce, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto narrowed = NarrowShellWriteRoots(enforce, {base + "/w/sub"});
  ASSERT_TRUE(narrowed);
  ASSERT_TRUE(narrowed->has_value());
  EXPECT_EQ((*narrowed)->WriteRoots, std::vector<std::string>{base + "/w/sub"});
  EXPECT_EQ((*narrowed)->AppContainerWriteRoots, std::vector<std::string>{base + "/w/sub"});
  EXPECT_TRUE((*narrowed)->MinimalWrites);
  EXPECT_EQ(enforce.WriteRoots, std::vector<std::string>{base + "/w"}) << "the original stays";
  EXPECT_FALSE(NarrowShellWriteRoots(enforce, {base + "/missing"}));
}

}  // namespace
}  // namespace quillmar::tool::builtin
