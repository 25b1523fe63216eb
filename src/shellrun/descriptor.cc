#include "shellrun/descriptor.h"

#include "base/ascii.h"

namespace quillmar::shellrun {
namespace {

#if defined(__APPLE__)
constexpr const char* kPlatform = "darwin";
#else
constexpr const char* kPlatform = "linux";
#endif

}  // namespace

namespace detail {

bool IsGitBashPath(std::string_view path) {
  if (path.empty()) return false;
  std::string normalized = base::AsciiLower(path);
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  return normalized.find("/git/") != std::string::npos &&
         normalized.find("bash") != std::string::npos;
}

ShellName ClassifyShell(const shells::Shell& shell) {
  std::string_view path = shell.Path;
  size_t sep = path.find_last_of("/\\");
  std::string name = base::AsciiLower(sep == std::string_view::npos ? path : path.substr(sep + 1));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  switch (shell.Kind) {
    case shells::ShellKind::kPowerShell:
      if (name == "pwsh" || shell.SupportsChaining()) return {"pwsh", "7+"};
      return {"powershell", "5.1"};
    case shells::ShellKind::kZsh:
      return {"zsh", ""};
    case shells::ShellKind::kSh:
      return {"sh", ""};
    default:
      return {IsGitBashPath(shell.Path) ? "git-bash" : "bash", ""};
  }
}

}  // namespace detail

transcript::ToolExecution DescriptorFromShell(const shells::Shell& shell) {
  detail::ShellName name = detail::ClassifyShell(shell);
  transcript::ToolExecution out;
  out.Kind = "shell";
  out.Shell = name.Name;
  out.ShellVersion = name.Version;
  out.Platform = kPlatform;
  out.SupportsAndAnd = shell.SupportsChaining();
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
