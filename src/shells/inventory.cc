#include "shells/inventory.h"

#include <ostream>

#include "base/ascii.h"
#include "base/path.h"
#include "base/text.h"
#include "shells/windows_path.h"

namespace quillmar::shells::detail {
namespace {

constexpr auto kSnapshotLifetime = std::chrono::seconds(30);

// The file name in lower case without a trailing ".exe".
std::string ShellName(std::string_view path) {
  std::string name = base::AsciiLower(PathFileName(path));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

class Resolver {
 public:
  Resolver(ShellSnapshot& snapshot, std::ostream* warn) : snap_(snapshot), warn_(warn) {}

  Shell Resolve(const std::string& prefer, const std::string& path) {
    std::string p = base::AsciiLower(base::TrimAsciiSpace(prefer));
    if (p.empty() || p == "auto") return AutoWithConfiguredPath(path);
    if (p == "bash") {
      if (std::optional<Shell> found = BashPreference(path)) return *found;
      Warnf(
          "warning: [tools.shell] prefer={} but that shell was not found; using "
          "auto-detection\n",
          prefer);
      return AutoDetected();
    }
    if (p == "pwsh" || p == "powershell") {
      if (std::optional<Shell> found = PowerShellPreference(p, path)) return *found;
      Warnf(
          "warning: [tools.shell] prefer={} but that shell was not found; using "
          "auto-detection\n",
          prefer);
      return AutoDetected();
    }
    Warnf(
        "warning: [tools.shell] prefer={} is not recognised (use auto/bash/powershell); using "
        "auto-detection\n",
        prefer);
    return AutoDetected();
  }

 private:
  bool Windows() const { return snap_.Os() == "windows"; }

  void Warnf(std::string_view format, const std::string& prefer) {
    if (warn_ == nullptr) return;
    std::string line(format);
    line.replace(line.find("{}"), 2, base::Quote(prefer));
    *warn_ << line;
  }

  // An existing path that passes the probe.
  bool UsablePath(const std::string& path) { return snap_.Exists(path) && snap_.Probe(path); }

  // A name on the search path that is not the WSL launcher and passes the probe.
  std::optional<std::string> UsableOnSearchPath(const std::string& name) {
    std::optional<std::string> found = snap_.LookPath(name);
    if (found && !snap_.IsWsl(*found) && snap_.Probe(*found)) return found;
    return std::nullopt;
  }

  std::string Filtered(ShellKind kind, const std::string& path) {
    return ConfiguredShellPath(
        snap_.Os(), kind, path, [this](const std::string& p) { return snap_.Exists(p); },
        [this](const std::string& p) { return snap_.IsWsl(p); });
  }

  std::optional<Shell> BashSearch(bool with_sh_fallback) {
    if (std::optional<std::string> found = UsableOnSearchPath("bash")) {
      return Shell{ShellKind::kBash, *found};
    }
    if (!Windows()) {
      for (const char* candidate : {"/bin/bash", "/usr/bin/bash"}) {
        if (UsablePath(candidate)) return Shell{ShellKind::kBash, candidate};
      }
    }
    for (const std::string& candidate : snap_.BashCandidates) {
      if (UsablePath(candidate)) return Shell{ShellKind::kBash, candidate};
    }
    if (with_sh_fallback && !Windows()) {
      if (std::optional<std::string> sh = snap_.LookPath("sh")) {
        return Shell{ShellKind::kBash, *sh};
      }
    }
    return std::nullopt;
  }

  std::optional<Shell> BashPreference(const std::string& path) {
    std::string configured = Filtered(ShellKind::kBash, path);
    if (!configured.empty() && UsablePath(configured)) return Shell{ShellKind::kBash, configured};
    return BashSearch(true);
  }

  std::optional<Shell> PowerShellSearch(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      for (const std::string& candidate : snap_.PowerShellCandidates) {
        std::string file = base::AsciiLower(PathFileName(candidate));
        if ((file == name || file == std::string(name) + ".exe") && snap_.Exists(candidate)) {
          return Shell{ShellKind::kPowerShell, candidate};
        }
      }
      if (std::optional<std::string> found = snap_.LookPath(name)) {
        return Shell{ShellKind::kPowerShell, *found};
      }
    }
    return std::nullopt;
  }

  std::optional<Shell> PowerShellPreference(const std::string& p, const std::string& path) {
    std::string configured = Filtered(ShellKind::kPowerShell, path);
    if (!configured.empty() && snap_.Exists(configured)) {
      return Shell{ShellKind::kPowerShell, configured};
    }
    if (p == "powershell") return PowerShellSearch({"powershell", "pwsh"});
    return PowerShellSearch({"pwsh", "powershell"});
  }

  Shell AutoWithConfiguredPath(const std::string& path) {
    if (Windows()) {
      std::string name = ShellName(base::TrimAsciiSpace(path));
      if (name == "bash" || name == "git-bash") {
        std::string configured = Filtered(ShellKind::kBash, path);
        if (!configured.empty() && UsablePath(configured)) {
          return Shell{ShellKind::kBash, configured};
        }
      }
    }
    return AutoDetected();
  }

  Shell AutoDetected() {
    if (std::optional<Shell> bash = BashSearch(true)) return *bash;
    if (snap_.Os() == "darwin") {
      for (auto [name, kind] : {std::pair{"zsh", ShellKind::kZsh}, std::pair{"sh", ShellKind::kSh}}) {
        if (std::optional<std::string> found = UsableOnSearchPath(name)) return Shell{kind, *found};
        for (const std::string& candidate :
             {std::string("/bin/") + name, std::string("/usr/bin/") + name}) {
          if (UsablePath(candidate)) return Shell{kind, candidate};
        }
      }
    }
    if (Windows()) {
      if (std::optional<Shell> ps = PowerShellSearch({"pwsh", "powershell"})) return *ps;
    }
    return Shell{ShellKind::kBash, "bash"};
  }

  ShellSnapshot& snap_;
  std::ostream* warn_;
};

}  // namespace

bool ShellSnapshot::Exists(const std::string& path) const {
  return Platform.Exists && Platform.Exists(path);
}

bool ShellSnapshot::IsWsl(const std::string& path) const {
  return IsWindowsWslBash(path, Platform.Getenv);
}

std::optional<std::string> ShellSnapshot::LookPath(const std::string& name) const {
  if (!Platform.LookPath) return std::nullopt;
  base::Result<std::string> found = Platform.LookPath(name);
  if (!found) return std::nullopt;
  return *found;
}

bool ShellSnapshot::Probe(const std::string& path) {
  base::MutexLock lock(ProbeMutex);
  auto it = ProbeCache.find(path);
  if (it != ProbeCache.end()) return it->second;
  bool ok = Platform.Probe && Platform.Probe(path);
  ProbeCache[path] = ok;
  return ok;
}

std::string ConfiguredShellPath(const std::string& os, ShellKind kind, const std::string& path,
                                const std::function<bool(const std::string&)>& exists,
                                const std::function<bool(const std::string&)>& is_wsl) {
  std::string mapped(base::TrimAsciiSpace(path));
  if (mapped.empty()) return {};
  if (kind == ShellKind::kBash && os == "windows") {
    mapped = SanitizeWindowsBashPath(mapped, exists);
    if (is_wsl && is_wsl(mapped)) return {};
  }
  std::string name = ShellName(mapped);
  if (kind == ShellKind::kBash) {
    if (name == "git-bash" || name == "powershell" || name == "pwsh") return {};
  } else if (kind == ShellKind::kPowerShell) {
    if (name == "bash" || name == "git-bash") return {};
  } else {
    return mapped;
  }
  if (name == "zsh" || name == "sh") return {};
  return mapped;
}

std::string ShellInventoryKey(const std::string& os, const std::string& prefer,
                              const std::string& path) {
  std::string trimmed_path(base::TrimAsciiSpace(path));
  std::string cleaned =
      os == "windows" ? CleanWindowsPath(trimmed_path) : base::CleanPath(trimmed_path);
  std::string key = os;
  key += '\0';
  key += base::AsciiLower(base::TrimAsciiSpace(prefer));
  key += '\0';
  key += base::AsciiLower(cleaned);
  return key;
}

std::shared_ptr<ShellSnapshot> BuildShellSnapshot(const ShellPlatform& platform,
                                                  const std::string& prefer,
                                                  const std::string& path) {
  auto snapshot = std::make_shared<ShellSnapshot>();
  snapshot->Key = ShellInventoryKey(platform.Os, prefer, path);
  snapshot->BuiltAt = std::chrono::steady_clock::now();
  snapshot->Platform = platform;
  if (platform.Os == "windows") {
    for (ShellCandidate& candidate : WindowsBashCandidateSources(prefer, path, *snapshot)) {
      snapshot->Sources[base::AsciiLower(candidate.Path)] = candidate.Source;
      snapshot->BashCandidates.push_back(std::move(candidate.Path));
    }
    snapshot->PowerShellCandidates = WindowsPowerShellCandidates(platform);
    snapshot->Capabilities = WindowsShellCapabilities(*snapshot);
  } else {
    snapshot->Capabilities = UnixShellCapabilities(*snapshot);
  }
  return snapshot;
}

ShellInventory::ShellInventory(Build build, Now now)
    : build_(std::move(build)), now_(std::move(now)) {}

std::shared_ptr<ShellSnapshot> ShellInventory::Snapshot(const std::string& os,
                                                        const std::string& prefer,
                                                        const std::string& path) {
  const std::string key = ShellInventoryKey(os, prefer, path);
  while (true) {
    base::MutexLock lock(mutex_);
    if (current_ && current_->Key == key && now_() - current_->BuiltAt < kSnapshotLifetime) {
      return current_;
    }
    if (!inflight_) {
      auto flight = std::make_shared<Flight>();
      inflight_ = flight;
      lock.Unlock();
      auto started = now_();
      std::shared_ptr<ShellSnapshot> built = build_(os, prefer, path);
      built->Key = key;
      built->BuiltAt = started;
      lock.Lock();
      current_ = built;
      inflight_.reset();
      lock.Unlock();
      {
        base::MutexLock flight_lock(flight->Mutex);
        flight->Done = true;
      }
      flight->DoneChanged.NotifyAll();
      return built;
    }
    std::shared_ptr<Flight> flight = inflight_;
    lock.Unlock();
    base::MutexLock flight_lock(flight->Mutex);
    while (!flight->Done) flight->DoneChanged.Wait(flight->Mutex);
  }
}

Shell ResolveShell(ShellSnapshot& snapshot, const std::string& prefer, const std::string& path,
                   std::ostream* warn) {
  return Resolver(snapshot, warn).Resolve(prefer, path);
}

}  // namespace quillmar::shells::detail
