#include "sandbox/writable_roots.h"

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
using Roots = std::vector<std::string>;

class WritableRootSetTest : public ::testing::Test {
 protected:
  WritableRootSetTest() : root_(*base::EvalSymlinks(tmp_.Path().string())) {
    for (const char* dir : {"work/app", "work/pkg", "work/a/b", "other", "elsewhere"}) {
      fs::create_directories(In(dir));
    }
  }
  std::string In(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  testing::TempDir tmp_;
  std::string root_;
};

TEST_F(WritableRootSetTest, SessionGrantsCollapseWithTheBaseline) {
  WritableRootSet inner({In("work")});
  inner.GrantSession({In("work/app")});
  EXPECT_EQ(inner.Snapshot(), Roots{In("work")});

  WritableRootSet outer({In("work/app")});
  outer.GrantSession({In("work")});
  EXPECT_EQ(outer.Snapshot(), Roots{In("work")});
  EXPECT_EQ(outer.SessionRoots(), Roots{In("work")});
  outer.ClearSession();
  EXPECT_EQ(outer.Snapshot(), Roots{In("work/app")}) << "the baseline itself kept its root";
}

TEST_F(WritableRootSetTest, MissingReportsTheOutermostUncoveredDirectories) {
  WritableRootSet set({In("work")});
  EXPECT_EQ(set.Missing({In("work/a"), In("work/a/b"), In("other")}), Roots{In("other")});
  EXPECT_EQ(set.Missing({In("other/x"), In("other")}), Roots{In("other")});
  EXPECT_EQ(set.Missing({}), Roots{});
  EXPECT_TRUE(set.Covers(In("work/a/b/c.txt")));
  EXPECT_FALSE(set.Covers(In("other")));
}

TEST_F(WritableRootSetTest, VerifiedGrantsTakeOnlyAbsoluteEntries) {
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  WritableRootSet set({In("work")});
  set.GrantVerifiedSession({"other"});
  EXPECT_EQ(set.SessionRoots(), Roots{});
  set.GrantSession({"other"});
  EXPECT_EQ(set.SessionRoots(), Roots{In("other")});
  set.GrantVerifiedBaseline({In("elsewhere/"), "rel", "."});
  EXPECT_EQ(set.Snapshot(), (Roots{In("work"), In("elsewhere"), In("other")}));
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(WritableRootSetTest, ARootSwappedForALinkIsNoLongerStable) {
  WritableRootSet set({In("work"), In("other")});
  fs::remove_all(In("other"));
  fs::create_directory_symlink(In("elsewhere"), In("other"));
  EXPECT_EQ(set.Snapshot(), (Roots{In("work"), In("other")}));
  EXPECT_EQ(set.Effective(base::Background()), (Roots{In("work"), In("other")}));
  EXPECT_EQ(set.EffectiveSandboxRoots(base::Background()), Roots{In("work")});
  EXPECT_FALSE(set.Covers(In("other/x")));
  EXPECT_EQ(set.Missing({In("other")}), Roots{In("elsewhere")});
}

TEST_F(WritableRootSetTest, CloneRestrictedNarrowsTheRoots) {
  WritableRootSet set({In("work")});
  struct Case {
    const char* Name;
    Roots Dirs;
    Roots Want;
  } cases[] = {
      {"inside", {In("work/pkg")}, {In("work/pkg")}},
      {"above", {root_}, {In("work")}},
      {"unrelated", {In("other")}, {}},
      {"empty keeps all", {}, {In("work")}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<WritableRootSet> child = set.CloneRestricted(c.Dirs);
    EXPECT_EQ(child->Snapshot(), c.Want) << c.Name;
    EXPECT_EQ(child->SessionRoots(), Roots{}) << c.Name;
  }
  set.GrantSession({In("other")});
  EXPECT_EQ(set.CloneRestricted({})->Snapshot(), (Roots{In("work"), In("other")}))
      << "the parent's session roots become the child's baseline";
}

TEST_F(WritableRootSetTest, PerCallRootsReachOnlyEffective) {
  WritableRootSet set({In("work")});
  base::Context plain = base::Background();
  base::Context relative = WithPerCallWriteRoots(plain, {"out", " "});
  EXPECT_EQ(set.Effective(relative), Roots{In("work")});
  EXPECT_EQ(PerCallWriteRoots(relative), Roots{});

  base::Context call = WithPerCallWriteRoots(plain, {In("other")});
  EXPECT_EQ(set.Effective(call), (Roots{In("work"), In("other")}));
  EXPECT_FALSE(set.Covers(In("other")));
  EXPECT_EQ(set.Missing({In("other")}), Roots{In("other")});
  base::Context inner = WithPerCallWriteRoots(call, {In("elsewhere")});
  EXPECT_EQ(PerCallWriteRoots(inner), Roots{In("elsewhere")}) << "inner lists shadow outer ones";
}

}  // namespace
}  // namespace quillmar::sandbox
