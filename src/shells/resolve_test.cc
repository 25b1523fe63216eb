#include "shells/resolve.h"

#include <sstream>

#include <gtest/gtest.h>

#include "proc/look_path.h"
#include "testing/temp_dir.h"

namespace quillmar::shells {
namespace {

TEST(ResolveShellTest, FindsARealBashThatRuns) {
  Shell shell = ResolveShell("auto", "", nullptr);
  EXPECT_EQ(shell.Kind, ShellKind::kBash);
  base::Result<std::string> bash = proc::LookPath("bash");
  ASSERT_TRUE(bash.has_value()) << "bash is part of the development set-up";
  EXPECT_EQ(shell.Path, *bash);
}

TEST(ResolveShellTest, ProbeRunsTheShell) {
  testing::TempDir dir;
  std::string broken = dir.WriteFile("bash", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(::chmod(broken.c_str(), 0755), 0);
  EXPECT_FALSE(detail::ProbeBash(broken));
  EXPECT_TRUE(detail::ProbeBash("/bin/sh"));
  EXPECT_FALSE(detail::ProbeBash(dir.Join("missing")));
  EXPECT_TRUE(detail::FileExists("/bin/sh"));
  EXPECT_FALSE(detail::FileExists(dir.Path().string()));
}

TEST(ResolveShellTest, AConfiguredBashThatFailsItsProbeIsPassedOver) {
  testing::TempDir dir;
  std::string broken = dir.WriteFile("bash", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(::chmod(broken.c_str(), 0755), 0);
  std::ostringstream warn;
  Shell shell = ResolveShell("bash", broken, &warn);
  EXPECT_NE(shell.Path, broken);
  EXPECT_EQ(warn.str(), "");
}

}  // namespace
}  // namespace quillmar::shells
