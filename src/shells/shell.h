// The shell that runs the system's command texts and the argument list that
// runs one command text with it. ResolveShell (resolve.h) chooses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillmar::shells {

enum class ShellKind : int { kBash = 0, kPowerShell = 1, kZsh = 2, kSh = 3 };

// "bash", "powershell", "zsh", "sh"; "bash" for any other value.
std::string String(ShellKind kind);
// Every kind but PowerShell.
bool IsPosix(ShellKind kind);

struct Shell {
  ShellKind kind = ShellKind::kBash;
  // A full executable path or a bare command name found on the search path;
  // empty means the kind's name.
  std::string path;

  // The argument list that runs command with this shell, executable first.
  std::vector<std::string> argv(std::string_view command) const;
  // Whether the shell joins commands with "&&" and "||".
  bool SupportsChaining() const;

  friend bool operator==(const Shell&, const Shell&) = default;
};

// One record of the inventory of installed shells, for diagnostics.
struct ExecutableCapability {
  std::string id;       // "git-bash", "pwsh", "powershell"; "bash", "zsh", "sh"
  std::string variant;  // "git-for-windows", "system" or empty
  bool available = false;
  std::string path;
  std::string source;  // "config", "git-derived", "registry", "standard-path", "path"
  std::string reason;  // "not-installed" (Windows) or "not-found"

  friend bool operator==(const ExecutableCapability&, const ExecutableCapability&) = default;
};
void to_json(nlohmann::json& out, const ExecutableCapability& capability);

namespace detail {
// Rewrites null redirections outside quotes ("> nul", "2>$null",
// "&> /dev/null") to the given sink.
std::string normalizeNullRedirects(std::string_view command, std::string_view sink);
}  // namespace detail

}  // namespace quillmar::shells
