// The session-data guard: refuses every built-in file write into the
// program's own state (sessions, per-project session folders, desktop state,
// pending reports) and into every file that holds its secrets or decides
// what code it runs (the global and project hooks, the credentials file,
// MCP launch grants and OAuth state, installed plugins and their state, the
// project configuration), unless the user listed that very place as an
// extra write root. For shell commands, which cannot be checked path by
// path, it gives a warning when a command points at the session data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::workspace {

// The places a guard protects. Any of them may be empty.
struct SessionDataPlaces {
  std::string StateDir;  // the user state directory (sessions, settings.json, ...)
  // The program's home: the credentials file ".env", "mcp-security.json",
  // "mcp-activation.json", "plugin-packages.json", the "plugins" folder and
  // MCP OAuth state ("oauth.json" anywhere below it).
  std::string HomeDir;
  // Workspace roots whose "quillmar.toml", ".mcp.json" and ".quillmar"
  // hooks and settings are guarded.
  std::vector<std::string> ProjectRoots;
};

class SessionDataGuard {
 public:
  // The guard that is off: accepts every path, never warns.
  SessionDataGuard() = default;

  // Off when no place is given or none resolves. extra_roots are the
  // [sandbox] allow_write roots, the only ones that can lift a protection.
  static SessionDataGuard New(const SessionDataPlaces& places,
                              const std::vector<std::string>& extra_roots);

  bool Off() const { return state_root_.empty() && home_root_.empty() && projects_.empty(); }

  // No error, or the refusal for a write to path.
  [[nodiscard]] base::Result<void> Check(std::string_view path) const;
  // Check of a path already resolved to real (a handle's): judges real,
  // names path.
  [[nodiscard]] base::Result<void> CheckReal(std::string_view path, const std::string& real) const;

  // The warning the shell tool appends when a command (or its working
  // directory) refers to the session data; "" otherwise.
  std::string CommandHint(std::string_view work_dir, std::string_view command) const;

  // Whether the real path is one of the program's own secret files (the
  // credentials file, launch grants, OAuth state): never readable by a tool,
  // whatever the allow_write roots say.
  bool SecretFile(std::string_view real_path) const;
  // Those secret files that exist now, as real paths: the shell, which
  // cannot be checked path by path, gets them as forbidden read roots.
  std::vector<std::string> SecretFiles() const;

  const std::string& StateRoot() const { return state_root_; }

 private:
  bool Lifted(std::string_view protected_path, std::string_view x) const;
  bool DeniesData(std::string_view x) const;

  std::string state_root_;
  std::string home_root_;
  std::vector<std::string> projects_;
  std::vector<std::string> allow_roots_;
  std::vector<std::string> hint_needles_;
};

// SessionDataGuard::New with only the state directory.
SessionDataGuard NewSessionDataGuard(std::string_view state_dir,
                                     const std::vector<std::string>& extra_roots);

}  // namespace quillmar::workspace
