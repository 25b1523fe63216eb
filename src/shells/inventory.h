// The short-lived inventory of installed shells behind ResolveShell: one
// snapshot per (system, preference, path), reused for 30 seconds, with the
// shell probes it ran cached for its life. The platform facts (search path,
// files, environment, Windows registry, probe) are injected, so the Windows
// discovery (Git Bash, PowerShell, the WSL launcher) is plain logic that
// runs and is tested on any host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shells/shell.h"

namespace quillmar::shells {

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// What the shell discovery may ask of the machine.
struct ShellPlatform {
  std::string goos;  // "linux", "darwin", "windows", ...
  // Search of the executable search path.
  std::function<base::Result<std::string>(const std::string& name)> look_path;
  // The path's status can be read and it is not a directory.
  std::function<bool(const std::string& path)> exists;
  std::function<std::string(const std::string& name)> getenv;
  // A string value under a registry key; nullopt when the key or value
  // cannot be read. Windows only.
  std::function<std::optional<std::string>(RegistryRoot root, const std::string& subkey,
                                           const std::string& value)>
      registry_value;
  // Runs "<path> -c true" within 3 seconds; true on exit status 0.
  std::function<bool(const std::string& path)> probe;
};

namespace detail {

struct shellCandidate {
  std::string path;
  std::string source;
};

// One inventory, built for one key. Only its probe cache changes after the
// build.
struct shellSnapshot {
  std::string key;
  std::chrono::steady_clock::time_point builtAt;
  ShellPlatform platform;
  std::vector<std::string> bashCands;
  std::vector<std::string> psCands;
  std::map<std::string, std::string> sources;  // lower-case path -> source
  std::vector<ExecutableCapability> caps;

  std::mutex probeMu;  // guards probeCache; held while a probe runs
  std::map<std::string, bool> probeCache;

  const std::string& goos() const { return platform.goos; }
  bool exists(const std::string& path) const;
  bool isWsl(const std::string& path) const;
  std::optional<std::string> lookPath(const std::string& name) const;
  // The cached probe: each path is probed at most once per snapshot.
  bool probe(const std::string& path);
};

std::string shellInventoryKey(const std::string& goos, const std::string& prefer,
                              const std::string& path);

std::shared_ptr<shellSnapshot> buildShellSnapshot(const ShellPlatform& platform,
                                                  const std::string& prefer,
                                                  const std::string& path);

// The process-wide cache of the current snapshot.
class shellInventory {
 public:
  using Build = std::function<std::shared_ptr<shellSnapshot>(
      const std::string& goos, const std::string& prefer, const std::string& path)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  shellInventory(Build build, Now now);
  // The current snapshot for the key when younger than 30 s; else builds one.
  // Concurrent callers with the same key share one build.
  std::shared_ptr<shellSnapshot> snapshot(const std::string& goos, const std::string& prefer,
                                          const std::string& path);

 private:
  struct Flight {
    std::mutex mutex;  // guards done
    std::condition_variable cv;
    bool done = false;
  };

  Build build_;
  Now now_;
  std::mutex mutex_;  // guards current_ and inflight_; never held during a build
  std::shared_ptr<shellSnapshot> current_;
  std::shared_ptr<Flight> inflight_;
};

Shell resolveShell(shellSnapshot& snapshot, const std::string& prefer, const std::string& path,
                   std::ostream* warn);

// Windows discovery steps, exposed for tests.
bool isWindowsWslBash(const std::string& path,
                      const std::function<std::string(const std::string&)>& getenv);
std::string sanitizeWindowsBashPath(const std::string& path,
                                    const std::function<bool(const std::string&)>& exists);
std::string configuredShellPath(const std::string& goos, ShellKind kind, const std::string& path,
                                const std::function<bool(const std::string&)>& exists,
                                const std::function<bool(const std::string&)>& isWsl);
std::vector<std::string> bashCandidatesFromGitBinary(const std::string& gitPath);
std::vector<std::string> windowsRegistryGitRoots(const ShellPlatform& platform);
std::vector<std::string> windowsStandardGitRoots(const ShellPlatform& platform);
std::vector<shellCandidate> windowsBashCandidateSources(const std::string& prefer,
                                                        const std::string& path,
                                                        const shellSnapshot& snapshot);
std::vector<std::string> windowsPowerShellCandidates(const ShellPlatform& platform);
std::vector<ExecutableCapability> windowsShellCapabilities(shellSnapshot& snapshot);
std::vector<ExecutableCapability> unixShellCapabilities(const shellSnapshot& snapshot);

}  // namespace detail
}  // namespace quillmar::shells
