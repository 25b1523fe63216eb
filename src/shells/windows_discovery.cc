// Windows shell discovery: Git Bash candidates from the configuration, the
// search path, the registry and the standard install folders; PowerShell
// candidates; and the inventory's capability records. The WSL launcher that
// lives under the Windows directory is never taken for bash.

#include "base/ascii.h"
#include "shells/inventory.h"
#include "shells/windows_path.h"

namespace quillmar::shells::detail {
namespace {

// The configured path when it names bash or Git Bash and no other
// preference rules it out.
std::string ConfiguredWindowsBashPath(const std::string& prefer, const std::string& path,
                                      const ShellSnapshot& snapshot) {
  if (base::TrimAsciiSpace(path).empty()) return {};
  auto exists = [&snapshot](const std::string& p) { return snapshot.Exists(p); };
  auto is_wsl = [&snapshot](const std::string& p) { return snapshot.IsWsl(p); };
  std::string p = base::AsciiLower(base::TrimAsciiSpace(prefer));
  if (p == "bash") return ConfiguredShellPath("windows", ShellKind::kBash, path, exists, is_wsl);
  if (p == "pwsh" || p == "powershell") return {};
  std::string name(PathFileName(base::TrimAsciiSpace(path)));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  name = base::AsciiLower(name);
  if (name == "bash" || name == "git-bash") {
    return ConfiguredShellPath("windows", ShellKind::kBash, path, exists, is_wsl);
  }
  return {};
}

ExecutableCapability WindowsPowerShellCapability(const ShellSnapshot& snapshot,
                                                 const std::string& id,
                                                 std::initializer_list<const char*> search_names,
                                                 const std::string& file_name) {
  ExecutableCapability cap{.Id = id};
  for (const std::string& candidate : snapshot.PowerShellCandidates) {
    std::string name = base::AsciiLower(PathFileName(candidate));
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    if (name == file_name && snapshot.Exists(candidate)) {
      cap.Available = true;
      cap.Path = candidate;
      cap.Source = "standard-path";
      return cap;
    }
  }
  for (const char* search_name : search_names) {
    if (std::optional<std::string> found = snapshot.LookPath(search_name)) {
      cap.Available = true;
      cap.Path = *found;
      cap.Source = "path";
      return cap;
    }
  }
  cap.Reason = "not-installed";
  return cap;
}

}  // namespace

bool IsWindowsWslBash(const std::string& path,
                      const std::function<std::string(const std::string&)>& getenv) {
  if (path.empty()) return false;
  std::string windows_dir = getenv ? getenv("SystemRoot") : "";
  if (windows_dir.empty() && getenv) windows_dir = getenv("windir");
  if (windows_dir.empty()) return false;
  std::string prefix = base::AsciiLower(CleanWindowsPath(windows_dir)) + "\\";
  return base::AsciiLower(CleanWindowsPath(path)).starts_with(prefix);
}

std::string SanitizeWindowsBashPath(const std::string& path,
                                    const std::function<bool(const std::string&)>& exists) {
  std::string name = base::AsciiLower(PathFileName(path));
  if (name != "git-bash.exe" && name != "git-bash") return path;
  std::string d(PathDirPart(path));
  std::string s = path.find('\\') != std::string::npos ? "\\" : "/";
  std::string q(PathDirPart(d));
  for (const std::string& candidate :
       {d + s + "bin" + s + "bash.exe", d + s + "usr" + s + "bin" + s + "bash.exe",
        q + s + "bin" + s + "bash.exe", q + s + "usr" + s + "bin" + s + "bash.exe"}) {
    if (exists && exists(candidate)) return candidate;
  }
  return path;
}

std::vector<std::string> BashCandidatesFromGitBinary(const std::string& git_path) {
  std::vector<std::string> out;
  std::string d(PathDirPart(git_path));
  for (int round = 0; round < 3 && !d.empty() && d != "."; ++round) {
    out.push_back(JoinWindowsPath({d, "bin", "bash.exe"}));
    out.push_back(JoinWindowsPath({d, "usr", "bin", "bash.exe"}));
    std::string next(PathDirPart(d));
    if (next == d) break;
    d = next;
  }
  return out;
}

std::vector<std::string> WindowsRegistryGitRoots(const ShellPlatform& platform) {
  std::vector<std::string> out;
  if (!platform.RegistryValue) return out;
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    for (const char* subkey :
         {"SOFTWARE\\GitForWindows", "SOFTWARE\\WOW6432Node\\GitForWindows",
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Git_is1"}) {
      for (const char* value : {"InstallPath", "InstallLocation"}) {
        std::optional<std::string> found = platform.RegistryValue(root, subkey, value);
        if (found && !found->empty()) out.push_back(*found);
      }
    }
  }
  return out;
}

std::vector<std::string> WindowsStandardGitRoots(const ShellPlatform& platform) {
  struct Root {
    const char* Variable;
    std::initializer_list<std::string_view> Tail;
  };
  const Root roots[] = {
      {"ProgramFiles", {"Git"}},
      {"ProgramW6432", {"Git"}},
      {"ProgramFiles(x86)", {"Git"}},
      {"LOCALAPPDATA", {"Programs", "Git"}},
      {"ProgramData", {"chocolatey", "lib", "git", "tools"}},
      {"USERPROFILE", {"scoop", "apps", "git", "current"}},
  };
  std::vector<std::string> out;
  for (const Root& root : roots) {
    std::string value = platform.Getenv ? platform.Getenv(root.Variable) : "";
    if (value.empty()) continue;
    std::string joined = value;
    for (std::string_view element : root.Tail) joined = JoinWindowsPath({joined, element});
    out.push_back(joined);
  }
  return out;
}

std::vector<ShellCandidate> WindowsBashCandidateSources(const std::string& prefer,
                                                        const std::string& path,
                                                        const ShellSnapshot& snapshot) {
  std::vector<ShellCandidate> out;
  auto add = [&](const std::string& candidate, const char* source) {
    if (candidate.empty()) return;
    std::string cleaned = CleanWindowsPath(candidate);
    if (snapshot.IsWsl(cleaned)) return;
    for (const ShellCandidate& existing : out) {
      if (base::AsciiLower(existing.Path) == base::AsciiLower(cleaned)) return;
    }
    out.push_back({cleaned, source});
  };
  add(ConfiguredWindowsBashPath(prefer, path, snapshot), "config");
  for (const char* name : {"git-bash.exe", "git.exe", "git"}) {
    if (std::optional<std::string> found = snapshot.LookPath(name)) {
      for (const std::string& candidate : BashCandidatesFromGitBinary(*found)) {
        add(candidate, "git-derived");
      }
    }
  }
  for (const std::string& root : WindowsRegistryGitRoots(snapshot.Platform)) {
    add(JoinWindowsPath({root, "bin", "bash.exe"}), "registry");
    add(JoinWindowsPath({root, "usr", "bin", "bash.exe"}), "registry");
  }
  for (const std::string& root : WindowsStandardGitRoots(snapshot.Platform)) {
    add(JoinWindowsPath({root, "bin", "bash.exe"}), "standard-path");
    add(JoinWindowsPath({root, "usr", "bin", "bash.exe"}), "standard-path");
  }
  return out;
}

std::vector<std::string> WindowsPowerShellCandidates(const ShellPlatform& platform) {
  std::vector<std::string> out;
  auto env = [&platform](const char* name) {
    return platform.Getenv ? platform.Getenv(name) : std::string();
  };
  for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    std::string value = env(variable);
    if (!value.empty()) out.push_back(JoinWindowsPath({value, "PowerShell", "7", "pwsh.exe"}));
  }
  std::string windows_dir = env("SystemRoot");
  if (windows_dir.empty()) windows_dir = env("windir");
  if (!windows_dir.empty()) {
    out.push_back(
        JoinWindowsPath({windows_dir, "System32", "WindowsPowerShell", "v1.0", "powershell.exe"}));
  }
  return out;
}

std::vector<ExecutableCapability> WindowsShellCapabilities(ShellSnapshot& snapshot) {
  ExecutableCapability git_bash{.Id = "git-bash", .Variant = "git-for-windows"};
  auto qualifies = [&snapshot](const std::string& path) {
    return !path.empty() && snapshot.Exists(path) && !snapshot.IsWsl(path) && snapshot.Probe(path);
  };
  auto take = [&git_bash](const std::string& path, const std::string& source) {
    git_bash.Available = true;
    git_bash.Path = path;
    git_bash.Source = source;
  };
  auto source_of = [&snapshot](const std::string& path) {
    auto it = snapshot.Sources.find(base::AsciiLower(path));
    return it == snapshot.Sources.end() ? std::string() : it->second;
  };
  for (const std::string& candidate : snapshot.BashCandidates) {
    if (!git_bash.Available && source_of(candidate) == "config" && qualifies(candidate)) {
      take(candidate, "config");
    }
  }
  if (!git_bash.Available) {
    if (std::optional<std::string> found = snapshot.LookPath("bash"); found && qualifies(*found)) {
      take(*found, "path");
    }
  }
  for (const std::string& candidate : snapshot.BashCandidates) {
    if (!git_bash.Available && source_of(candidate) != "config" && qualifies(candidate)) {
      take(candidate, source_of(candidate));
    }
  }
  if (!git_bash.Available) git_bash.Reason = "not-installed";
  return {git_bash, WindowsPowerShellCapability(snapshot, "pwsh", {"pwsh", "pwsh.exe"}, "pwsh"),
          WindowsPowerShellCapability(snapshot, "powershell", {"powershell", "powershell.exe"},
                                      "powershell")};
}

}  // namespace quillmar::shells::detail
