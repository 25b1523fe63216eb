#include "shells/shell.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmar::shells {
namespace {

TEST(ShellKindTest, NamesAndPosixFlag) {
  EXPECT_EQ(String(ShellKind::kBash), "bash");
  EXPECT_EQ(String(ShellKind::kPowerShell), "powershell");
  EXPECT_EQ(String(ShellKind::kZsh), "zsh");
  EXPECT_EQ(String(ShellKind::kSh), "sh");
  EXPECT_EQ(String(static_cast<ShellKind>(7)), "bash");
  EXPECT_TRUE(IsPosix(ShellKind::kZsh));
  EXPECT_TRUE(IsPosix(ShellKind::kSh));
  EXPECT_FALSE(IsPosix(ShellKind::kPowerShell));
}

TEST(NullRedirectTest, RewritesOnlyRealNullRedirections) {
  struct Case {
    const char* Command;
    const char* Want;
  } cases[] = {
      {"echo hi > NUL", "echo hi >/dev/null"},
      {"a &>$NULL", "a &>/dev/null"},
      {"a 2>>nul; b", "a 2>>/dev/null; b"},
      {"x2>nul", "x2>/dev/null"},
      {"echo '> nul'", "echo '> nul'"},
      {"echo \"> nul\"", "echo \"> nul\""},
      {"echo \"a\\\"> nul\"", "echo \"a\\\"> nul\""},
      {"echo \\> nul", "echo \\> nul"},
      {"x >nullable", "x >nullable"},
      {"x 2>&1", "x 2>&1"},
      {"x > /dev/null)", "x >/dev/null)"},
      {"x >/dev/nullx", "x >/dev/nullx"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::NormalizeNullRedirects(c.Command, "/dev/null"), c.Want) << c.Command;
  }
}

TEST(ShellArgvTest, BuildsTheArgumentListPerKind) {
  Shell powershell{ShellKind::kPowerShell, ""};
  EXPECT_EQ(powershell.Argv("dir 2> /dev/null"),
            (std::vector<std::string>{
                "powershell", "-NoProfile", "-NonInteractive", "-Command",
                "$OutputEncoding=[Console]::OutputEncoding=[System.Text.Encoding]::UTF8;dir "
                "2>$null"}));
  Shell bash{ShellKind::kBash, "/bin/bash"};
  EXPECT_EQ(bash.Argv("echo hi > NUL"),
            (std::vector<std::string>{"/bin/bash", "-c", "echo hi >/dev/null"}));
  Shell zsh{ShellKind::kZsh, ""};
  EXPECT_EQ(zsh.Argv("true"), (std::vector<std::string>{"zsh", "-c", "true"}));
}

TEST(ShellChainingTest, OnlyWindowsPowerShellLacksChaining) {
  struct Case {
    shells::Shell Shell;
    bool Chaining;
  } cases[] = {
      {{ShellKind::kPowerShell, "C:\\Program Files\\PowerShell\\7\\pwsh.exe"}, true},
      {{ShellKind::kPowerShell, "/usr/bin/PWSH"}, true},
      {{ShellKind::kPowerShell, "powershell.exe"}, false},
      {{ShellKind::kPowerShell, ""}, false},
      {{ShellKind::kBash, ""}, true},
      {{ShellKind::kSh, "/bin/sh"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Shell.SupportsChaining(), c.Chaining) << c.Shell.Path;
  }
}

TEST(ExecutableCapabilityTest, LeavesOutEmptyFields) {
  nlohmann::json found = ExecutableCapability{"bash", "system", true, "/bin/bash", "path", ""};
  EXPECT_EQ(found.dump(),
            R"({"available":true,"id":"bash","path":"/bin/bash","source":"path","variant":"system"})");
  nlohmann::json missing = ExecutableCapability{"pwsh", "", false, "", "", "not-installed"};
  EXPECT_EQ(missing.dump(), R"({"available":false,"id":"pwsh","reason":"not-installed"})");
}

}  // namespace
}  // namespace quillmar::shells
