#include "shellrun/descriptor.h"

#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace quillmar::shellrun {
namespace {

#if defined(__APPLE__)
constexpr const char* kPlatform = "darwin";
#else
constexpr const char* kPlatform = "linux";
#endif

}  // namespace

void to_json(nlohmann::ordered_json& out, const ShellExecution& e) {
  out = nlohmann::ordered_json::object();
  out["kind"] = e.kind;
  if (!e.shell.empty()) out["shell"] = e.shell;
  if (!e.shell_version.empty()) out["shellVersion"] = e.shell_version;
  if (!e.platform.empty()) out["platform"] = e.platform;
  out["supportsAndAnd"] = e.supports_and_and;
  if (!e.state.empty()) out["state"] = e.state;
  if (!e.failure_phase.empty()) out["failurePhase"] = e.failure_phase;
  if (e.exit_code) out["exitCode"] = *e.exit_code;
  if (!e.output_tail.empty()) out["outputTail"] = e.output_tail;
  if (!e.mutation_risk.empty()) out["mutationRisk"] = e.mutation_risk;
  if (!e.verification.empty()) out["verification"] = e.verification;
  if (e.duration_ms != 0) out["durationMs"] = e.duration_ms;
}

namespace detail {

bool isGitBashPath(std::string_view path) {
  if (path.empty()) return false;
  std::string normalized = base::AsciiLower(path);
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  return normalized.find("/git/") != std::string::npos &&
         normalized.find("bash") != std::string::npos;
}

ShellName classifyShell(const shells::Shell& shell) {
  std::string_view path = shell.path;
  size_t sep = path.find_last_of("/\\");
  std::string name = base::AsciiLower(sep == std::string_view::npos ? path : path.substr(sep + 1));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  switch (shell.kind) {
    case shells::ShellKind::kPowerShell:
      if (name == "pwsh" || shell.SupportsChaining()) return {"pwsh", "7+"};
      return {"powershell", "5.1"};
    case shells::ShellKind::kZsh:
      return {"zsh", ""};
    case shells::ShellKind::kSh:
      return {"sh", ""};
    default:
      return {isGitBashPath(shell.path) ? "git-bash" : "bash", ""};
  }
}

}  // namespace detail

ShellExecution DescriptorFromShell(const shells::Shell& shell) {
  detail::ShellName name = detail::classifyShell(shell);
  ShellExecution out;
  out.kind = "shell";
  out.shell = name.name;
  out.shell_version = name.version;
  out.platform = kPlatform;
  out.supports_and_and = shell.SupportsChaining();
  return out;
}

std::string DisplayName(std::string_view shell) {
  if (shell.empty() || shell == "bash") return "bash";
  if (shell == "pwsh") return "PowerShell 7+";
  if (shell == "git-bash") return "Git Bash";
  if (shell == "powershell") return "Windows PowerShell";
  return std::string(shell);
}

}  // namespace quillmar::shellrun
