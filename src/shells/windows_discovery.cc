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
std::string configuredWindowsBashPath(const std::string& prefer, const std::string& path,
                                      const shellSnapshot& snapshot) {
  if (base::TrimAsciiSpace(path).empty()) return {};
  auto exists = [&snapshot](const std::string& p) { return snapshot.exists(p); };
  auto isWsl = [&snapshot](const std::string& p) { return snapshot.isWsl(p); };
  std::string p = base::AsciiLower(base::TrimAsciiSpace(prefer));
  if (p == "bash") return configuredShellPath("windows", ShellKind::kBash, path, exists, isWsl);
  if (p == "pwsh" || p == "powershell") return {};
  std::string name(pathFileName(base::TrimAsciiSpace(path)));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  name = base::AsciiLower(name);
  if (name == "bash" || name == "git-bash") {
    return configuredShellPath("windows", ShellKind::kBash, path, exists, isWsl);
  }
  return {};
}

ExecutableCapability windowsPowerShellCapability(const shellSnapshot& snapshot,
                                                 const std::string& id,
                                                 std::initializer_list<const char*> searchNames,
                                                 const std::string& fileName) {
  ExecutableCapability cap{.id = id};
  for (const std::string& candidate : snapshot.psCands) {
    std::string name = base::AsciiLower(pathFileName(candidate));
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    if (name == fileName && snapshot.exists(candidate)) {
      cap.available = true;
      cap.path = candidate;
      cap.source = "standard-path";
      return cap;
    }
  }
  for (const char* searchName : searchNames) {
    if (std::optional<std::string> found = snapshot.lookPath(searchName)) {
      cap.available = true;
      cap.path = *found;
      cap.source = "path";
      return cap;
    }
  }
  cap.reason = "not-installed";
  return cap;
}

}  // namespace

bool isWindowsWslBash(const std::string& path,
                      const std::function<std::string(const std::string&)>& getenv) {
  if (path.empty()) return false;
  std::string windowsDir = getenv ? getenv("SystemRoot") : "";
  if (windowsDir.empty() && getenv) windowsDir = getenv("windir");
  if (windowsDir.empty()) return false;
  std::string prefix = base::AsciiLower(cleanWindowsPath(windowsDir)) + "\\";
  return base::AsciiLower(cleanWindowsPath(path)).starts_with(prefix);
}

std::string sanitizeWindowsBashPath(const std::string& path,
                                    const std::function<bool(const std::string&)>& exists) {
  std::string name = base::AsciiLower(pathFileName(path));
  if (name != "git-bash.exe" && name != "git-bash") return path;
  std::string d(pathDirPart(path));
  std::string s = path.find('\\') != std::string::npos ? "\\" : "/";
  std::string q(pathDirPart(d));
  for (const std::string& candidate :
       {d + s + "bin" + s + "bash.exe", d + s + "usr" + s + "bin" + s + "bash.exe",
        q + s + "bin" + s + "bash.exe", q + s + "usr" + s + "bin" + s + "bash.exe"}) {
    if (exists && exists(candidate)) return candidate;
  }
  return path;
}

std::vector<std::string> bashCandidatesFromGitBinary(const std::string& gitPath) {
  std::vector<std::string> out;
  std::string d(pathDirPart(gitPath));
  for (int round = 0; round < 3 && !d.empty() && d != "."; ++round) {
    out.push_back(joinWindowsPath({d, "bin", "bash.exe"}));
    out.push_back(joinWindowsPath({d, "usr", "bin", "bash.exe"}));
    std::string next(pathDirPart(d));
    if (next == d) break;
    d = next;
  }
  return out;
}

std::vector<std::string> windowsRegistryGitRoots(const ShellPlatform& platform) {
  std::vector<std::string> out;
  if (!platform.registry_value) return out;
  for (RegistryRoot root : {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser}) {
    for (const char* subkey :
         {"SOFTWARE\\GitForWindows", "SOFTWARE\\WOW6432Node\\GitForWindows",
          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Git_is1"}) {
      for (const char* value : {"InstallPath", "InstallLocation"}) {
        std::optional<std::string> found = platform.registry_value(root, subkey, value);
        if (found && !found->empty()) out.push_back(*found);
      }
    }
  }
  return out;
}

std::vector<std::string> windowsStandardGitRoots(const ShellPlatform& platform) {
  struct Root {
    const char* variable;
    std::initializer_list<std::string_view> tail;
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
    std::string value = platform.getenv ? platform.getenv(root.variable) : "";
    if (value.empty()) continue;
    std::string joined = value;
    for (std::string_view element : root.tail) joined = joinWindowsPath({joined, element});
    out.push_back(joined);
  }
  return out;
}

std::vector<shellCandidate> windowsBashCandidateSources(const std::string& prefer,
                                                        const std::string& path,
                                                        const shellSnapshot& snapshot) {
  std::vector<shellCandidate> out;
  auto add = [&](const std::string& candidate, const char* source) {
    if (candidate.empty()) return;
    std::string cleaned = cleanWindowsPath(candidate);
    if (snapshot.isWsl(cleaned)) return;
    for (const shellCandidate& existing : out) {
      if (base::AsciiLower(existing.path) == base::AsciiLower(cleaned)) return;
    }
    out.push_back({cleaned, source});
  };
  add(configuredWindowsBashPath(prefer, path, snapshot), "config");
  for (const char* name : {"git-bash.exe", "git.exe", "git"}) {
    if (std::optional<std::string> found = snapshot.lookPath(name)) {
      for (const std::string& candidate : bashCandidatesFromGitBinary(*found)) {
        add(candidate, "git-derived");
      }
    }
  }
  for (const std::string& root : windowsRegistryGitRoots(snapshot.platform)) {
    add(joinWindowsPath({root, "bin", "bash.exe"}), "registry");
    add(joinWindowsPath({root, "usr", "bin", "bash.exe"}), "registry");
  }
  for (const std::string& root : windowsStandardGitRoots(snapshot.platform)) {
    add(joinWindowsPath({root, "bin", "bash.exe"}), "standard-path");
    add(joinWindowsPath({root, "usr", "bin", "bash.exe"}), "standard-path");
  }
  return out;
}

std::vector<std::string> windowsPowerShellCandidates(const ShellPlatform& platform) {
  std::vector<std::string> out;
  auto env = [&platform](const char* name) {
    return platform.getenv ? platform.getenv(name) : std::string();
  };
  for (const char* variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
    std::string value = env(variable);
    if (!value.empty()) out.push_back(joinWindowsPath({value, "PowerShell", "7", "pwsh.exe"}));
  }
  std::string windowsDir = env("SystemRoot");
  if (windowsDir.empty()) windowsDir = env("windir");
  if (!windowsDir.empty()) {
    out.push_back(
        joinWindowsPath({windowsDir, "System32", "WindowsPowerShell", "v1.0", "powershell.exe"}));
  }
  return out;
}

std::vector<ExecutableCapability> windowsShellCapabilities(shellSnapshot& snapshot) {
  ExecutableCapability gitBash{.id = "git-bash", .variant = "git-for-windows"};
  auto qualifies = [&snapshot](const std::string& path) {
    return !path.empty() && snapshot.exists(path) && !snapshot.isWsl(path) &&
           snapshot.probe(path);
  };
  auto take = [&gitBash](const std::string& path, const std::string& source) {
    gitBash.available = true;
    gitBash.path = path;
    gitBash.source = source;
  };
  auto sourceOf = [&snapshot](const std::string& path) {
    auto it = snapshot.sources.find(base::AsciiLower(path));
    return it == snapshot.sources.end() ? std::string() : it->second;
  };
  for (const std::string& candidate : snapshot.bashCands) {
    if (!gitBash.available && sourceOf(candidate) == "config" && qualifies(candidate)) {
      take(candidate, "config");
    }
  }
  if (!gitBash.available) {
    if (std::optional<std::string> found = snapshot.lookPath("bash"); found && qualifies(*found)) {
      take(*found, "path");
    }
  }
  for (const std::string& candidate : snapshot.bashCands) {
    if (!gitBash.available && sourceOf(candidate) != "config" && qualifies(candidate)) {
      take(candidate, sourceOf(candidate));
    }
  }
  if (!gitBash.available) gitBash.reason = "not-installed";
  return {gitBash,
          windowsPowerShellCapability(snapshot, "pwsh", {"pwsh", "pwsh.exe"}, "pwsh"),
          windowsPowerShellCapability(snapshot, "powershell", {"powershell", "powershell.exe"},
                                      "powershell")};
}

}  // namespace quillmar::shells::detail
