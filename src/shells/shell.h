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
  ShellKind Kind = ShellKind::kBash;
  // A full executable path or a bare command name found on the search path;
  // empty means the kind's name.
  std::string Path;

  // The argument list that runs command with this shell, executable first.
  std::vector<std::string> Argv(std::string_view command) const;
  // Whether the shell joins commands with "&&" and "||".
  bool SupportsChaining() const;

  friend bool operator==(const Shell&, const Shell&) = default;
};

// One record of the inventory of installed shells, for diagnostics.
struct ExecutableCapability {
  std::string Id;       // "git-bash", "pwsh", "powershell"; "bash", "zsh", "sh"
  std::string Variant;  // "git-for-windows", "system" or empty
  bool Available = false;
  std::string Path;
  std::string Source;  // "config", "git-derived", "registry", "standard-path", "path"
  std::string Reason;  // "not-installed" (Windows) or "not-found"

  friend bool operator==(const ExecutableCapability&, const ExecutableCapability&) = default;
};
// The record as a JSON object; variant, path, source and reason are left out
// when empty.
void to_json(nlohmann::json& out, const ExecutableCapability& capability);

namespace detail {
// Rewrites null redirections outside quotes ("> nul", "2>$null",
// "&> /dev/null") to the given sink.
std::string NormalizeNullRedirects(std::string_view command, std::string_view sink);
}  // namespace detail

}  // namespace quillmar::shells
