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
std::string shellName(std::string_view path) {
  std::string name = base::AsciiLower(pathFileName(path));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

class Resolver {
 public:
  Resolver(shellSnapshot& snapshot, std::ostream* warn) : snap_(snapshot), warn_(warn) {}

  Shell resolve(const std::string& prefer, const std::string& path) {
    std::string p = base::AsciiLower(base::TrimAsciiSpace(prefer));
    if (p.empty() || p == "auto") return autoWithConfiguredPath(path);
    if (p == "bash") {
      if (std::optional<Shell> found = bashPreference(path)) return *found;
      warnf("warning: [tools.shell] prefer={} but that shell was not found; using "
            "auto-detection\n",
            prefer);
      return autoDetected();
    }
    if (p == "pwsh" || p == "powershell") {
      if (std::optional<Shell> found = powerShellPreference(p, path)) return *found;
      warnf("warning: [tools.shell] prefer={} but that shell was not found; using "
            "auto-detection\n",
            prefer);
      return autoDetected();
    }
    warnf("warning: [tools.shell] prefer={} is not recognised (use auto/bash/powershell); using "
          "auto-detection\n",
          prefer);
    return autoDetected();
  }

 private:
  bool windows() const { return snap_.goos() == "windows"; }

  void warnf(std::string_view format, const std::string& prefer) {
    if (warn_ == nullptr) return;
    std::string line(format);
    line.replace(line.find("{}"), 2, base::Quote(prefer));
    *warn_ << line;
  }

  // An existing path that passes the probe.
  bool usablePath(const std::string& path) { return snap_.exists(path) && snap_.probe(path); }

  // A name on the search path that is not the WSL launcher and passes the probe.
  std::optional<std::string> usableOnSearchPath(const std::string& name) {
    std::optional<std::string> found = snap_.lookPath(name);
    if (found && !snap_.isWsl(*found) && snap_.probe(*found)) return found;
    return std::nullopt;
  }

  std::string filtered(ShellKind kind, const std::string& path) {
    return configuredShellPath(
        snap_.goos(), kind, path, [this](const std::string& p) { return snap_.exists(p); },
        [this](const std::string& p) { return snap_.isWsl(p); });
  }

  std::optional<Shell> bashSearch(bool withShFallback) {
    if (std::optional<std::string> found = usableOnSearchPath("bash")) {
      return Shell{ShellKind::kBash, *found};
    }
    if (!windows()) {
      for (const char* candidate : {"/bin/bash", "/usr/bin/bash"}) {
        if (usablePath(candidate)) return Shell{ShellKind::kBash, candidate};
      }
    }
    for (const std::string& candidate : snap_.bashCands) {
      if (usablePath(candidate)) return Shell{ShellKind::kBash, candidate};
    }
    if (withShFallback && !windows()) {
      if (std::optional<std::string> sh = snap_.lookPath("sh")) {
        return Shell{ShellKind::kBash, *sh};
      }
    }
    return std::nullopt;
  }

  std::optional<Shell> bashPreference(const std::string& path) {
    std::string configured = filtered(ShellKind::kBash, path);
    if (!configured.empty() && usablePath(configured)) return Shell{ShellKind::kBash, configured};
    return bashSearch(true);
  }

  std::optional<Shell> powerShellSearch(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      for (const std::string& candidate : snap_.psCands) {
        std::string file = base::AsciiLower(pathFileName(candidate));
        if ((file == name || file == std::string(name) + ".exe") && snap_.exists(candidate)) {
          return Shell{ShellKind::kPowerShell, candidate};
        }
      }
      if (std::optional<std::string> found = snap_.lookPath(name)) {
        return Shell{ShellKind::kPowerShell, *found};
      }
    }
    return std::nullopt;
  }

  std::optional<Shell> powerShellPreference(const std::string& p, const std::string& path) {
    std::string configured = filtered(ShellKind::kPowerShell, path);
    if (!configured.empty() && snap_.exists(configured)) {
      return Shell{ShellKind::kPowerShell, configured};
    }
    if (p == "powershell") return powerShellSearch({"powershell", "pwsh"});
    return powerShellSearch({"pwsh", "powershell"});
  }

  Shell autoWithConfiguredPath(const std::string& path) {
    if (windows()) {
      std::string name = shellName(base::TrimAsciiSpace(path));
      if (name == "bash" || name == "git-bash") {
        std::string configured = filtered(ShellKind::kBash, path);
        if (!configured.empty() && usablePath(configured)) {
          return Shell{ShellKind::kBash, configured};
        }
      }
    }
    return autoDetected();
  }

  Shell autoDetected() {
    if (std::optional<Shell> bash = bashSearch(true)) return *bash;
    if (snap_.goos() == "darwin") {
      for (auto [name, kind] : {std::pair{"zsh", ShellKind::kZsh}, std::pair{"sh", ShellKind::kSh}}) {
        if (std::optional<std::string> found = usableOnSearchPath(name)) return Shell{kind, *found};
        for (const std::string& candidate :
             {std::string("/bin/") + name, std::string("/usr/bin/") + name}) {
          if (usablePath(candidate)) return Shell{kind, candidate};
        }
      }
    }
    if (windows()) {
      if (std::optional<Shell> ps = powerShellSearch({"pwsh", "powershell"})) return *ps;
    }
    return Shell{ShellKind::kBash, "bash"};
  }

  shellSnapshot& snap_;
  std::ostream* warn_;
};

}  // namespace

bool shellSnapshot::exists(const std::string& path) const {
  return platform.exists && platform.exists(path);
}

bool shellSnapshot::isWsl(const std::string& path) const {
  return isWindowsWslBash(path, platform.getenv);
}

std::optional<std::string> shellSnapshot::lookPath(const std::string& name) const {
  if (!platform.look_path) return std::nullopt;
  base::Result<std::string> found = platform.look_path(name);
  if (!found) return std::nullopt;
  return *found;
}

bool shellSnapshot::probe(const std::string& path) {
  std::lock_guard lock(probeMu);
  auto it = probeCache.find(path);
  if (it != probeCache.end()) return it->second;
  bool ok = platform.probe && platform.probe(path);
  probeCache[path] = ok;
  return ok;
}

std::string configuredShellPath(const std::string& goos, ShellKind kind, const std::string& path,
                                const std::function<bool(const std::string&)>& exists,
                                const std::function<bool(const std::string&)>& isWsl) {
  std::string mapped(base::TrimAsciiSpace(path));
  if (mapped.empty()) return {};
  if (kind == ShellKind::kBash && goos == "windows") {
    mapped = sanitizeWindowsBashPath(mapped, exists);
    if (isWsl && isWsl(mapped)) return {};
  }
  std::string name = shellName(mapped);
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

std::string shellInventoryKey(const std::string& goos, const std::string& prefer,
                              const std::string& path) {
  std::string trimmedPath(base::TrimAsciiSpace(path));
  std::string cleaned =
      goos == "windows" ? cleanWindowsPath(trimmedPath) : base::CleanPath(trimmedPath);
  std::string key = goos;
  key += '\0';
  key += base::AsciiLower(base::TrimAsciiSpace(prefer));
  key += '\0';
  key += base::AsciiLower(cleaned);
  return key;
}

std::shared_ptr<shellSnapshot> buildShellSnapshot(const ShellPlatform& platform,
                                                  const std::string& prefer,
                                                  const std::string& path) {
  auto snapshot = std::make_shared<shellSnapshot>();
  snapshot->key = shellInventoryKey(platform.goos, prefer, path);
  snapshot->builtAt = std::chrono::steady_clock::now();
  snapshot->platform = platform;
  if (platform.goos == "windows") {
    for (shellCandidate& candidate : windowsBashCandidateSources(prefer, path, *snapshot)) {
      snapshot->sources[base::AsciiLower(candidate.path)] = candidate.source;
      snapshot->bashCands.push_back(std::move(candidate.path));
    }
    snapshot->psCands = windowsPowerShellCandidates(platform);
    snapshot->caps = windowsShellCapabilities(*snapshot);
  } else {
    snapshot->caps = unixShellCapabilities(*snapshot);
  }
  return snapshot;
}

shellInventory::shellInventory(Build build, Now now)
    : build_(std::move(build)), now_(std::move(now)) {}

std::shared_ptr<shellSnapshot> shellInventory::snapshot(const std::string& goos,
                                                        const std::string& prefer,
                                                        const std::string& path) {
  const std::string key = shellInventoryKey(goos, prefer, path);
  while (true) {
    std::unique_lock lock(mutex_);
    if (current_ && current_->key == key && now_() - current_->builtAt < kSnapshotLifetime) {
      return current_;
    }
    if (!inflight_) {
      auto flight = std::make_shared<Flight>();
      inflight_ = flight;
      lock.unlock();
      auto started = now_();
      std::shared_ptr<shellSnapshot> built = build_(goos, prefer, path);
      built->key = key;
      built->builtAt = started;
      lock.lock();
      current_ = built;
      inflight_.reset();
      lock.unlock();
      {
        std::lock_guard flightLock(flight->mutex);
        flight->done = true;
      }
      flight->cv.notify_all();
      return built;
    }
    std::shared_ptr<Flight> flight = inflight_;
    lock.unlock();
    std::unique_lock flightLock(flight->mutex);
    flight->cv.wait(flightLock, [&flight] { return flight->done; });
  }
}

Shell resolveShell(shellSnapshot& snapshot, const std::string& prefer, const std::string& path,
                   std::ostream* warn) {
  return Resolver(snapshot, warn).resolve(prefer, path);
}

}  // namespace quillmar::shells::detail
