#include "shells/inventory.h"

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shells/windows_path.h"

namespace quillmar::shells::detail {
namespace {

// A machine described by its facts: files that exist, what the search path
// finds, environment variables, registry values and which shells pass the
// probe.
struct FakeMachine {
  std::string Os = "windows";
  std::set<std::string> Files;
  std::map<std::string, std::string> OnPath;
  std::map<std::string, std::string> Env;
  std::map<std::string, std::string> Registry;  // "root|subkey|value" -> data
  std::set<std::string> ProbeOk;
  std::shared_ptr<std::vector<std::string>> Probed = std::make_shared<std::vector<std::string>>();

  ShellPlatform Platform() const {
    ShellPlatform p;
    p.Os = Os;
    p.LookPath = [this](const std::string& name) -> base::Result<std::string> {
      auto it = OnPath.find(name);
      if (it == OnPath.end()) return base::Failf("not found");
      return it->second;
    };
    p.Exists = [this](const std::string& path) { return Files.contains(path); };
    p.Getenv = [this](const std::string& name) {
      auto it = Env.find(name);
      return it == Env.end() ? std::string() : it->second;
    };
    p.RegistryValue = [this](RegistryRoot root, const std::string& subkey,
                             const std::string& value) -> std::optional<std::string> {
      std::string key = std::string(root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU") + "|" +
                        subkey + "|" + value;
      auto it = Registry.find(key);
      if (it == Registry.end()) return std::nullopt;
      return it->second;
    };
    auto probed = this->Probed;
    p.Probe = [this, probed](const std::string& path) {
      probed->push_back(path);
      return ProbeOk.contains(path);
    };
    return p;
  }

  Shell Resolve(const std::string& prefer, const std::string& path,
                std::ostream* warn = nullptr) const {
    std::shared_ptr<ShellSnapshot> snapshot = BuildShellSnapshot(Platform(), prefer, path);
    return ResolveShell(*snapshot, prefer, path, warn);
  }
};

FakeMachine WindowsMachine() {
  FakeMachine m;
  m.Env = {{"SystemRoot", "C:\\Windows"}, {"ProgramFiles", "C:\\Program Files"}};
  return m;
}

TEST(WindowsPathTest, CleansAndJoinsLexically) {
  EXPECT_EQ(CleanWindowsPath("C:/Program Files//Git/./bin/../cmd"), "C:\\Program Files\\Git\\cmd");
  EXPECT_EQ(CleanWindowsPath("C:"), "C:.");
  EXPECT_EQ(CleanWindowsPath("\\\\srv\\share\\a\\..\\b"), "\\\\srv\\share\\b");
  EXPECT_EQ(JoinWindowsPath({"C:\\Git", "usr", "bin", "bash.exe"}), "C:\\Git\\usr\\bin\\bash.exe");
}

TEST(WindowsShellTest, GitBashLauncherMapsToItsBash) {
  FakeMachine m = WindowsMachine();
  const std::string bash = "C:\\Program Files\\Git\\bin\\bash.exe";
  m.Files = {bash, "C:\\Program Files\\Git\\git-bash.exe"};
  m.ProbeOk = {bash};
  Shell got = m.Resolve("bash", "C:\\Program Files\\Git\\git-bash.exe");
  EXPECT_EQ(got, (Shell{ShellKind::kBash, bash}));
}

TEST(WindowsShellTest, NeverChoosesTheWslLauncher) {
  FakeMachine m = WindowsMachine();
  const std::string wsl = "C:\\Windows\\System32\\bash.exe";
  m.Files = {wsl};
  m.OnPath = {{"bash", wsl}};
  m.ProbeOk = {wsl};
  EXPECT_EQ(m.Resolve("bash", wsl), (Shell{ShellKind::kBash, "bash"}));
  EXPECT_EQ(m.Resolve("auto", ""), (Shell{ShellKind::kBash, "bash"}));
  EXPECT_TRUE(IsWindowsWslBash("c:/windows/system32/BASH.EXE", m.Platform().Getenv));
  EXPECT_FALSE(IsWindowsWslBash("C:\\WindowsApps\\bash.exe", m.Platform().Getenv));
  EXPECT_FALSE(IsWindowsWslBash(wsl, [](const std::string&) { return std::string(); }));
}

TEST(WindowsShellTest, NothingInstalledFallsBackToBareBash) {
  FakeMachine m = WindowsMachine();
  EXPECT_EQ(m.Resolve("", ""), (Shell{ShellKind::kBash, "bash"}));
}

TEST(WindowsShellTest, PowerShellPreferenceOrderAndConfiguredPath) {
  FakeMachine m = WindowsMachine();
  const std::string pwsh = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
  const std::string winps = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  m.Files = {pwsh, winps, "D:\\tools\\pwsh.exe", "D:\\tools\\bash.exe"};
  EXPECT_EQ(m.Resolve("  PowerShell ", ""), (Shell{ShellKind::kPowerShell, winps}));
  EXPECT_EQ(m.Resolve("pwsh", ""), (Shell{ShellKind::kPowerShell, pwsh}));
  // A configured pwsh.exe is returned without being started.
  EXPECT_EQ(m.Resolve("pwsh", "D:\\tools\\pwsh.exe"),
            (Shell{ShellKind::kPowerShell, "D:\\tools\\pwsh.exe"}));
  EXPECT_TRUE(m.Probed->empty());
  // A configured bash under the PowerShell preference is ignored.
  EXPECT_EQ(m.Resolve("pwsh", "D:\\tools\\bash.exe"), (Shell{ShellKind::kPowerShell, pwsh}));
}

TEST(WindowsShellTest, AutoDetectionPrefersGitBashThenPowerShell) {
  FakeMachine m = WindowsMachine();
  const std::string git_bash = "C:\\Program Files\\Git\\bin\\bash.exe";
  const std::string pwsh = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
  m.Files = {git_bash, pwsh};
  m.ProbeOk = {git_bash};
  EXPECT_EQ(m.Resolve("auto", ""), (Shell{ShellKind::kBash, git_bash}));
  m.ProbeOk.clear();  // a bash that fails its probe is not usable
  EXPECT_EQ(m.Resolve("auto", ""), (Shell{ShellKind::kPowerShell, pwsh}));
}

TEST(WindowsShellTest, CandidateSourcesInOrder) {
  FakeMachine m = WindowsMachine();
  m.Env["LOCALAPPDATA"] = "C:\\Users\\ann\\AppData\\Local";
  m.OnPath = {{"git", "C:\\Program Files\\Git\\cmd\\git.exe"}};
  m.Registry = {{"HKCU|SOFTWARE\\GitForWindows|InstallPath", "D:\\Git"},
                {"HKLM|SOFTWARE\\GitForWindows|InstallLocation", ""}};
  m.Files = {"E:\\PortableGit\\bin\\bash.exe"};
  FakeMachine& fm = m;
  auto snapshot = std::make_shared<ShellSnapshot>();
  snapshot->Platform = fm.Platform();
  std::vector<ShellCandidate> got =
      WindowsBashCandidateSources("bash", "E:\\PortableGit\\git-bash.exe", *snapshot);
  std::vector<std::pair<std::string, std::string>> want = {
      {"E:\\PortableGit\\bin\\bash.exe", "config"},
      {"C:\\Program Files\\Git\\cmd\\bin\\bash.exe", "git-derived"},
      {"C:\\Program Files\\Git\\cmd\\usr\\bin\\bash.exe", "git-derived"},
      {"C:\\Program Files\\Git\\bin\\bash.exe", "git-derived"},
      {"C:\\Program Files\\Git\\usr\\bin\\bash.exe", "git-derived"},
      {"C:\\Program Files\\bin\\bash.exe", "git-derived"},
      {"C:\\Program Files\\usr\\bin\\bash.exe", "git-derived"},
      {"D:\\Git\\bin\\bash.exe", "registry"},
      {"D:\\Git\\usr\\bin\\bash.exe", "registry"},
      {"C:\\Users\\ann\\AppData\\Local\\Programs\\Git\\bin\\bash.exe", "standard-path"},
      {"C:\\Users\\ann\\AppData\\Local\\Programs\\Git\\usr\\bin\\bash.exe", "standard-path"},
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].Path, want[i].first) << i;
    EXPECT_EQ(got[i].Source, want[i].second) << i;
  }
}

TEST(WindowsShellTest, CapabilityRecords) {
  FakeMachine m = WindowsMachine();
  const std::string git_bash = "C:\\Program Files\\Git\\bin\\bash.exe";
  m.Files = {git_bash};
  m.OnPath = {{"pwsh", "C:\\tools\\pwsh.exe"}};
  m.ProbeOk = {git_bash};
  std::shared_ptr<ShellSnapshot> snapshot = BuildShellSnapshot(m.Platform(), "", "");
  ASSERT_EQ(snapshot->Capabilities.size(), 3u);
  EXPECT_EQ(snapshot->Capabilities[0], (ExecutableCapability{"git-bash", "git-for-windows", true,
                                                             git_bash, "standard-path", ""}));
  EXPECT_EQ(snapshot->Capabilities[1],
            (ExecutableCapability{"pwsh", "", true, "C:\\tools\\pwsh.exe", "path", ""}));
  EXPECT_EQ(snapshot->Capabilities[2],
            (ExecutableCapability{"powershell", "", false, "", "", "not-installed"}));
}

TEST(ConfiguredShellPathTest, FiltersByKindAndName) {
  auto none = [](const std::string&) { return false; };
  struct Case {
    std::string Os;
    ShellKind Kind;
    std::string Path;
    std::string Want;
  } cases[] = {
      {"linux", ShellKind::kBash, "  /usr/bin/zsh ", ""},
      {"linux", ShellKind::kBash, "/opt/bash5/bin/bash", "/opt/bash5/bin/bash"},
      {"linux", ShellKind::kBash, "/usr/bin/pwsh", ""},
      {"linux", ShellKind::kPowerShell, "/usr/bin/bash", ""},
      {"linux", ShellKind::kPowerShell, "/usr/bin/pwsh", "/usr/bin/pwsh"},
      {"linux", ShellKind::kZsh, " /bin/zsh ", "/bin/zsh"},
      {"windows", ShellKind::kBash, "C:\\Git\\git-bash.exe", ""},
      {"linux", ShellKind::kBash, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfiguredShellPath(c.Os, c.Kind, c.Path, none, none), c.Want) << c.Path;
  }
}

TEST(UnixShellTest, ResolutionOrder) {
  FakeMachine m;
  m.Os = "linux";
  m.OnPath = {{"bash", "/usr/local/bin/bash"}, {"sh", "/bin/sh"}};
  m.Files = {"/usr/local/bin/bash", "/bin/bash", "/bin/sh", "/usr/bin/zsh"};
  m.ProbeOk = {"/usr/local/bin/bash", "/bin/bash"};
  EXPECT_EQ(m.Resolve("", ""), (Shell{ShellKind::kBash, "/usr/local/bin/bash"}));
  // The preference bash ignores a configured zsh and continues with the search path.
  EXPECT_EQ(m.Resolve("bash", "/usr/bin/zsh"), (Shell{ShellKind::kBash, "/usr/local/bin/bash"}));
  // Without bash but with sh on the search path: kind bash with sh's path, unprobed.
  m.OnPath.erase("bash");
  m.Files = {"/bin/sh"};
  m.ProbeOk.clear();
  EXPECT_EQ(m.Resolve("auto", ""), (Shell{ShellKind::kBash, "/bin/sh"}));
}

TEST(UnixShellTest, MacOsFallsBackToZsh) {
  FakeMachine m;
  m.Os = "darwin";
  m.Files = {"/bin/zsh"};
  m.ProbeOk = {"/bin/zsh"};
  EXPECT_EQ(m.Resolve("", ""), (Shell{ShellKind::kZsh, "/bin/zsh"}));
}

TEST(ResolveWarningTest, UnknownAndMissingPreferencesWarnOnlyWithAWriter) {
  FakeMachine m;
  m.Os = "linux";
  m.Files = {"/bin/bash"};
  m.ProbeOk = {"/bin/bash"};
  std::ostringstream warn;
  EXPECT_EQ(m.Resolve(" zsh", "", &warn), (Shell{ShellKind::kBash, "/bin/bash"}));
  EXPECT_EQ(warn.str(),
            "warning: [tools.shell] prefer=\" zsh\" is not recognised (use auto/bash/powershell); "
            "using auto-detection\n");
  warn.str("");
  EXPECT_EQ(m.Resolve("pwsh", "", &warn), (Shell{ShellKind::kBash, "/bin/bash"}));
  EXPECT_EQ(warn.str(),
            "warning: [tools.shell] prefer=\"pwsh\" but that shell was not found; using "
            "auto-detection\n");
  EXPECT_EQ(m.Resolve("zsh", "", nullptr), (Shell{ShellKind::kBash, "/bin/bash"}));
}

TEST(ShellSnapshotTest, ProbesEachPathOncePerSnapshot) {
  FakeMachine m;
  m.Os = "linux";
  m.Files = {"/bin/bash"};
  m.ProbeOk = {};
  std::shared_ptr<ShellSnapshot> snapshot = BuildShellSnapshot(m.Platform(), "", "");
  EXPECT_FALSE(snapshot->Probe("/bin/bash"));
  m.ProbeOk = {"/bin/bash"};
  EXPECT_FALSE(snapshot->Probe("/bin/bash")) << "a failed probe is not retried";
  EXPECT_EQ(m.Probed->size(), 1u);
}

TEST(ShellInventoryTest, SharesSnapshotsByKeyForThirtySeconds) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  std::atomic<int> builds{0};
  ShellInventory inventory(
      [&builds](const std::string&, const std::string&, const std::string&) {
        ++builds;
        return std::make_shared<ShellSnapshot>();
      },
      [now] { return *now; });
  auto first = inventory.Snapshot("windows", "auto", "C:\\x");
  EXPECT_EQ(inventory.Snapshot("windows", "AUTO", "c:/x/"), first);
  EXPECT_EQ(builds, 1);
  auto other = inventory.Snapshot("windows", "auto", "D:\\y");
  EXPECT_NE(other, first);
  EXPECT_EQ(builds, 2);
  *now += std::chrono::seconds(29);
  EXPECT_EQ(inventory.Snapshot("windows", "auto", "D:\\y"), other);
  *now += std::chrono::seconds(1);
  EXPECT_NE(inventory.Snapshot("windows", "auto", "D:\\y"), other);
  EXPECT_EQ(builds, 3);
}

TEST(ShellInventoryTest, ConcurrentResolutionsShareOneBuild) {
  std::atomic<int> builds{0};
  std::atomic<bool> release{false};
  ShellInventory inventory(
      [&](const std::string&, const std::string&, const std::string&) {
        ++builds;
        while (!release) std::this_thread::yield();
        return std::make_shared<ShellSnapshot>();
      },
      [] { return std::chrono::steady_clock::now(); });
  std::vector<std::shared_ptr<ShellSnapshot>> got(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { got[i] = inventory.Snapshot("linux", "", ""); });
  }
  while (builds == 0) std::this_thread::yield();
  release = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(builds, 1);
  for (const auto& snapshot : got) EXPECT_EQ(snapshot, got[0]);
}

TEST(ShellInventoryKeyTest, NormalisesPreferenceAndPath) {
  EXPECT_EQ(ShellInventoryKey("linux", " Auto ", ""), std::string("linux\0auto\0.", 12));
  EXPECT_EQ(ShellInventoryKey("windows", "", "C:/Git//bin"),
            std::string("windows\0\0c:\\git\\bin", 19));
}

}  // namespace
}  // namespace quillmar::shells::detail
