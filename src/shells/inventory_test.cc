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
  std::string goos = "windows";
  std::set<std::string> files;
  std::map<std::string, std::string> onPath;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> registry;  // "root|subkey|value" -> data
  std::set<std::string> probeOk;
  std::shared_ptr<std::vector<std::string>> probed = std::make_shared<std::vector<std::string>>();

  ShellPlatform platform() const {
    ShellPlatform p;
    p.goos = goos;
    p.look_path = [this](const std::string& name) -> base::Result<std::string> {
      auto it = onPath.find(name);
      if (it == onPath.end()) return base::Failf("not found");
      return it->second;
    };
    p.exists = [this](const std::string& path) { return files.contains(path); };
    p.getenv = [this](const std::string& name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    p.registry_value = [this](RegistryRoot root, const std::string& subkey,
                              const std::string& value) -> std::optional<std::string> {
      std::string key = std::string(root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU") + "|" +
                        subkey + "|" + value;
      auto it = registry.find(key);
      if (it == registry.end()) return std::nullopt;
      return it->second;
    };
    auto probed = this->probed;
    p.probe = [this, probed](const std::string& path) {
      probed->push_back(path);
      return probeOk.contains(path);
    };
    return p;
  }

  Shell resolve(const std::string& prefer, const std::string& path,
                std::ostream* warn = nullptr) const {
    std::shared_ptr<shellSnapshot> snapshot = buildShellSnapshot(platform(), prefer, path);
    return resolveShell(*snapshot, prefer, path, warn);
  }
};

FakeMachine windowsMachine() {
  FakeMachine m;
  m.env = {{"SystemRoot", "C:\\Windows"}, {"ProgramFiles", "C:\\Program Files"}};
  return m;
}

TEST(WindowsPathTest, CleansAndJoinsLexically) {
  EXPECT_EQ(cleanWindowsPath("C:/Program Files//Git/./bin/../cmd"), "C:\\Program Files\\Git\\cmd");
  EXPECT_EQ(cleanWindowsPath("C:"), "C:.");
  EXPECT_EQ(cleanWindowsPath("\\\\srv\\share\\a\\..\\b"), "\\\\srv\\share\\b");
  EXPECT_EQ(joinWindowsPath({"C:\\Git", "usr", "bin", "bash.exe"}), "C:\\Git\\usr\\bin\\bash.exe");
}

TEST(WindowsShellTest, GitBashLauncherMapsToItsBash) {
  FakeMachine m = windowsMachine();
  const std::string bash = "C:\\Program Files\\Git\\bin\\bash.exe";
  m.files = {bash, "C:\\Program Files\\Git\\git-bash.exe"};
  m.probeOk = {bash};
  Shell got = m.resolve("bash", "C:\\Program Files\\Git\\git-bash.exe");
  EXPECT_EQ(got, (Shell{ShellKind::kBash, bash}));
}

TEST(WindowsShellTest, NeverChoosesTheWslLauncher) {
  FakeMachine m = windowsMachine();
  const std::string wsl = "C:\\Windows\\System32\\bash.exe";
  m.files = {wsl};
  m.onPath = {{"bash", wsl}};
  m.probeOk = {wsl};
  EXPECT_EQ(m.resolve("bash", wsl), (Shell{ShellKind::kBash, "bash"}));
  EXPECT_EQ(m.resolve("auto", ""), (Shell{ShellKind::kBash, "bash"}));
  EXPECT_TRUE(isWindowsWslBash("c:/windows/system32/BASH.EXE", m.platform().getenv));
  EXPECT_FALSE(isWindowsWslBash("C:\\WindowsApps\\bash.exe", m.platform().getenv));
  EXPECT_FALSE(isWindowsWslBash(wsl, [](const std::string&) { return std::string(); }));
}

TEST(WindowsShellTest, NothingInstalledFallsBackToBareBash) {
  FakeMachine m = windowsMachine();
  EXPECT_EQ(m.resolve("", ""), (Shell{ShellKind::kBash, "bash"}));
}

TEST(WindowsShellTest, PowerShellPreferenceOrderAndConfiguredPath) {
  FakeMachine m = windowsMachine();
  const std::string pwsh = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
  const std::string winps = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  m.files = {pwsh, winps, "D:\\tools\\pwsh.exe", "D:\\tools\\bash.exe"};
  EXPECT_EQ(m.resolve("  PowerShell ", ""), (Shell{ShellKind::kPowerShell, winps}));
  EXPECT_EQ(m.resolve("pwsh", ""), (Shell{ShellKind::kPowerShell, pwsh}));
  // A configured pwsh.exe is returned without being started.
  EXPECT_EQ(m.resolve("pwsh", "D:\\tools\\pwsh.exe"),
            (Shell{ShellKind::kPowerShell, "D:\\tools\\pwsh.exe"}));
  EXPECT_TRUE(m.probed->empty());
  // A configured bash under the PowerShell preference is ignored.
  EXPECT_EQ(m.resolve("pwsh", "D:\\tools\\bash.exe"), (Shell{ShellKind::kPowerShell, pwsh}));
}

TEST(WindowsShellTest, AutoDetectionPrefersGitBashThenPowerShell) {
  FakeMachine m = windowsMachine();
  const std::string gitBash = "C:\\Program Files\\Git\\bin\\bash.exe";
  const std::string pwsh = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
  m.files = {gitBash, pwsh};
  m.probeOk = {gitBash};
  EXPECT_EQ(m.resolve("auto", ""), (Shell{ShellKind::kBash, gitBash}));
  m.probeOk.clear();  // a bash that fails its probe is not usable
  EXPECT_EQ(m.resolve("auto", ""), (Shell{ShellKind::kPowerShell, pwsh}));
}

TEST(WindowsShellTest, CandidateSourcesInOrder) {
  FakeMachine m = windowsMachine();
  m.env["LOCALAPPDATA"] = "C:\\Users\\ann\\AppData\\Local";
  m.onPath = {{"git", "C:\\Program Files\\Git\\cmd\\git.exe"}};
  m.registry = {{"HKCU|SOFTWARE\\GitForWindows|InstallPath", "D:\\Git"},
                {"HKLM|SOFTWARE\\GitForWindows|InstallLocation", ""}};
  m.files = {"E:\\PortableGit\\bin\\bash.exe"};
  FakeMachine& fm = m;
  auto snapshot = std::make_shared<shellSnapshot>();
  snapshot->platform = fm.platform();
  std::vector<shellCandidate> got =
      windowsBashCandidateSources("bash", "E:\\PortableGit\\git-bash.exe", *snapshot);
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
    EXPECT_EQ(got[i].path, want[i].first) << i;
    EXPECT_EQ(got[i].source, want[i].second) << i;
  }
}

TEST(WindowsShellTest, CapabilityRecords) {
  FakeMachine m = windowsMachine();
  const std::string gitBash = "C:\\Program Files\\Git\\bin\\bash.exe";
  m.files = {gitBash};
  m.onPath = {{"pwsh", "C:\\tools\\pwsh.exe"}};
  m.probeOk = {gitBash};
  std::shared_ptr<shellSnapshot> snapshot = buildShellSnapshot(m.platform(), "", "");
  ASSERT_EQ(snapshot->caps.size(), 3u);
  EXPECT_EQ(snapshot->caps[0],
            (ExecutableCapability{"git-bash", "git-for-windows", true, gitBash, "standard-path", ""}));
  EXPECT_EQ(snapshot->caps[1], (ExecutableCapability{"pwsh", "", true, "C:\\tools\\pwsh.exe", "path", ""}));
  EXPECT_EQ(snapshot->caps[2],
            (ExecutableCapability{"powershell", "", false, "", "", "not-installed"}));
}

TEST(ConfiguredShellPathTest, FiltersByKindAndName) {
  auto none = [](const std::string&) { return false; };
  struct Case {
    std::string goos;
    ShellKind kind;
    std::string path;
    std::string want;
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
    EXPECT_EQ(configuredShellPath(c.goos, c.kind, c.path, none, none), c.want) << c.path;
  }
}

TEST(UnixShellTest, ResolutionOrder) {
  FakeMachine m;
  m.goos = "linux";
  m.onPath = {{"bash", "/usr/local/bin/bash"}, {"sh", "/bin/sh"}};
  m.files = {"/usr/local/bin/bash", "/bin/bash", "/bin/sh", "/usr/bin/zsh"};
  m.probeOk = {"/usr/local/bin/bash", "/bin/bash"};
  EXPECT_EQ(m.resolve("", ""), (Shell{ShellKind::kBash, "/usr/local/bin/bash"}));
  // The preference bash ignores a configured zsh and continues with the search path.
  EXPECT_EQ(m.resolve("bash", "/usr/bin/zsh"), (Shell{ShellKind::kBash, "/usr/local/bin/bash"}));
  // Without bash but with sh on the search path: kind bash with sh's path, unprobed.
  m.onPath.erase("bash");
  m.files = {"/bin/sh"};
  m.probeOk.clear();
  EXPECT_EQ(m.resolve("auto", ""), (Shell{ShellKind::kBash, "/bin/sh"}));
}

TEST(UnixShellTest, MacOsFallsBackToZsh) {
  FakeMachine m;
  m.goos = "darwin";
  m.files = {"/bin/zsh"};
  m.probeOk = {"/bin/zsh"};
  EXPECT_EQ(m.resolve("", ""), (Shell{ShellKind::kZsh, "/bin/zsh"}));
}

TEST(ResolveWarningTest, UnknownAndMissingPreferencesWarnOnlyWithAWriter) {
  FakeMachine m;
  m.goos = "linux";
  m.files = {"/bin/bash"};
  m.probeOk = {"/bin/bash"};
  std::ostringstream warn;
  EXPECT_EQ(m.resolve(" zsh", "", &warn), (Shell{ShellKind::kBash, "/bin/bash"}));
  EXPECT_EQ(warn.str(),
            "warning: [tools.shell] prefer=\" zsh\" is not recognised (use auto/bash/powershell); "
            "using auto-detection\n");
  warn.str("");
  EXPECT_EQ(m.resolve("pwsh", "", &warn), (Shell{ShellKind::kBash, "/bin/bash"}));
  EXPECT_EQ(warn.str(),
            "warning: [tools.shell] prefer=\"pwsh\" but that shell was not found; using "
            "auto-detection\n");
  EXPECT_EQ(m.resolve("zsh", "", nullptr), (Shell{ShellKind::kBash, "/bin/bash"}));
}

TEST(ShellSnapshotTest, ProbesEachPathOncePerSnapshot) {
  FakeMachine m;
  m.goos = "linux";
  m.files = {"/bin/bash"};
  m.probeOk = {};
  std::shared_ptr<shellSnapshot> snapshot = buildShellSnapshot(m.platform(), "", "");
  EXPECT_FALSE(snapshot->probe("/bin/bash"));
  m.probeOk = {"/bin/bash"};
  EXPECT_FALSE(snapshot->probe("/bin/bash")) << "a failed probe is not retried";
  EXPECT_EQ(m.probed->size(), 1u);
}

TEST(ShellInventoryTest, SharesSnapshotsByKeyForThirtySeconds) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  std::atomic<int> builds{0};
  shellInventory inventory(
      [&builds](const std::string&, const std::string&, const std::string&) {
        ++builds;
        return std::make_shared<shellSnapshot>();
      },
      [now] { return *now; });
  auto first = inventory.snapshot("windows", "auto", "C:\\x");
  EXPECT_EQ(inventory.snapshot("windows", "AUTO", "c:/x/"), first);
  EXPECT_EQ(builds, 1);
  auto other = inventory.snapshot("windows", "auto", "D:\\y");
  EXPECT_NE(other, first);
  EXPECT_EQ(builds, 2);
  *now += std::chrono::seconds(29);
  EXPECT_EQ(inventory.snapshot("windows", "auto", "D:\\y"), other);
  *now += std::chrono::seconds(1);
  EXPECT_NE(inventory.snapshot("windows", "auto", "D:\\y"), other);
  EXPECT_EQ(builds, 3);
}

TEST(ShellInventoryTest, ConcurrentResolutionsShareOneBuild) {
  std::atomic<int> builds{0};
  std::atomic<bool> release{false};
  shellInventory inventory(
      [&](const std::string&, const std::string&, const std::string&) {
        ++builds;
        while (!release) std::this_thread::yield();
        return std::make_shared<shellSnapshot>();
      },
      [] { return std::chrono::steady_clock::now(); });
  std::vector<std::shared_ptr<shellSnapshot>> got(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] { got[i] = inventory.snapshot("linux", "", ""); });
  }
  while (builds == 0) std::this_thread::yield();
  release = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(builds, 1);
  for (const auto& snapshot : got) EXPECT_EQ(snapshot, got[0]);
}

TEST(ShellInventoryKeyTest, NormalisesPreferenceAndPath) {
  EXPECT_EQ(shellInventoryKey("linux", " Auto ", ""), std::string("linux\0auto\0.", 12));
  EXPECT_EQ(shellInventoryKey("windows", "", "C:/Git//bin"),
            std::string("windows\0\0c:\\git\\bin", 19));
}

}  // namespace
}  // namespace quillmar::shells::detail
