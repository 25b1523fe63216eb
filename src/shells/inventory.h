// The short-lived inventory of installed shells behind ResolveShell: one
// snapshot per (system, preference, path), reused for 30 seconds, with the
// shell probes it ran cached for its life. The platform facts (search path,
// files, environment, Windows registry, probe) are injected, so the Windows
// discovery (Git Bash, PowerShell, the WSL launcher) is plain logic that
// runs and is tested on any host. Internal to this package: callers use
// ResolveShell (resolve.h).
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "shells/shell.h"
#include "shells/shell_platform.h"

namespace quillmar::shells {
namespace detail {

struct ShellCandidate {
  std::string Path;
  std::string Source;
};

// One inventory, built for one key. Only its probe cache changes after the
// build.
struct ShellSnapshot {
  std::string Key;
  std::chrono::steady_clock::time_point BuiltAt;
  ShellPlatform Platform;
  std::vector<std::string> BashCandidates;
  std::vector<std::string> PowerShellCandidates;
  std::map<std::string, std::string> Sources;  // lower-case path -> source
  std::vector<ExecutableCapability> Capabilities;

  base::Mutex ProbeMutex;  // guards ProbeCache; held while a probe runs
  std::map<std::string, bool> ProbeCache GUARDED_BY(ProbeMutex);

  const std::string& Os() const { return Platform.Os; }
  // The platform's answer; false when it has none.
  bool Exists(const std::string& path) const;
  // A Windows bash that starts the WSL launcher rather than a POSIX shell.
  bool IsWsl(const std::string& path) const;
  // The platform's search-path hit for name; nullopt when it has no search
  // or finds nothing.
  std::optional<std::string> LookPath(const std::string& name) const;
  // The cached probe: each path is probed at most once per snapshot.
  bool Probe(const std::string& path);
};

// The cache key of a snapshot: the system, the preference (trimmed, lower
// case) and the cleaned explicit path (lower case).
std::string ShellInventoryKey(const std::string& os, const std::string& prefer,
                              const std::string& path);

// Lists the installed shells for the key: the candidates with their sources
// and the capability records.
std::shared_ptr<ShellSnapshot> BuildShellSnapshot(const ShellPlatform& platform,
                                                  const std::string& prefer,
                                                  const std::string& path);

// The process-wide cache of the current snapshot.
class ShellInventory {
 public:
  using Build = std::function<std::shared_ptr<ShellSnapshot>(
      const std::string& os, const std::string& prefer, const std::string& path)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  ShellInventory(Build build, Now now);
  // The current snapshot for the key when younger than 30 s; else builds one.
  // Concurrent callers with the same key share one build.
  std::shared_ptr<ShellSnapshot> Snapshot(const std::string& os, const std::string& prefer,
                                          const std::string& path);

 private:
  struct Flight {
    base::Mutex Mutex;  // guards Done
    base::CondVar DoneChanged;
    bool Done GUARDED_BY(Mutex) = false;
  };

  Build build_;
  Now now_;
  base::Mutex mutex_;  // guards current_ and inflight_; never held during a build
  std::shared_ptr<ShellSnapshot> current_ GUARDED_BY(mutex_);
  std::shared_ptr<Flight> inflight_ GUARDED_BY(mutex_);
};

// ResolveShell (resolve.h) on one snapshot: the shell for the preference and
// explicit path, warnings written to warn when it is given.
Shell ResolveShell(ShellSnapshot& snapshot, const std::string& prefer, const std::string& path,
                   std::ostream* warn);

// Discovery steps, exposed for tests.

// A bash below the Windows folder (SystemRoot, else windir): the WSL launcher.
bool IsWindowsWslBash(const std::string& path,
                      const std::function<std::string(const std::string&)>& getenv);
// For a git-bash launcher, the bash.exe beside it or one folder up (bin or
// usr\bin) that exists; any other path unchanged.
std::string SanitizeWindowsBashPath(const std::string& path,
                                    const std::function<bool(const std::string&)>& exists);
// The configured path when it can serve as the kind's shell (a Windows bash
// mapped from its launcher, never the WSL one); empty otherwise.
std::string ConfiguredShellPath(const std::string& os, ShellKind kind, const std::string& path,
                                const std::function<bool(const std::string&)>& exists,
                                const std::function<bool(const std::string&)>& is_wsl);
// bin\bash.exe and usr\bin\bash.exe in the git binary's folder and up to two
// folders above it.
std::vector<std::string> BashCandidatesFromGitBinary(const std::string& git_path);
// Git for Windows install folders recorded in the registry.
std::vector<std::string> WindowsRegistryGitRoots(const ShellPlatform& platform);
// The usual Git for Windows install folders under the program, user and
// package-manager folders the environment names.
std::vector<std::string> WindowsStandardGitRoots(const ShellPlatform& platform);
// Bash candidates in order of preference, each with its source; WSL
// launchers and repeats left out.
std::vector<ShellCandidate> WindowsBashCandidateSources(const std::string& prefer,
                                                        const std::string& path,
                                                        const ShellSnapshot& snapshot);
// PowerShell 7 under the program folders, then Windows PowerShell.
std::vector<std::string> WindowsPowerShellCandidates(const ShellPlatform& platform);
// The capability records of Git Bash, PowerShell 7 and Windows PowerShell.
std::vector<ExecutableCapability> WindowsShellCapabilities(ShellSnapshot& snapshot);
// The capability records of bash, zsh and sh: on the search path, else in
// /bin or /usr/bin.
std::vector<ExecutableCapability> UnixShellCapabilities(const ShellSnapshot& snapshot);

}  // namespace detail
}  // namespace quillmar::shells
