// Describes a resolved shell to the model and the user interface.
#pragma once

#include <string>
#include <string_view>

#include "shells/shell.h"
#include "transcript/tool_execution.h"

namespace quillmar::shellrun {

// Kind "shell", the shell's name and version, this platform and whether it
// chains commands with "&&".
transcript::ToolExecution DescriptorFromShell(const shells::Shell& shell);

// "bash", "PowerShell 7+", "Git Bash", "Windows PowerShell", or the name.
std::string DisplayName(std::string_view shell);

namespace detail {
struct ShellName {
  std::string Name;
  std::string Version;
};
// The shell's short name ("bash", "git-bash", "pwsh", "powershell", "zsh",
// "sh") and, for PowerShell, its version.
ShellName ClassifyShell(const shells::Shell& shell);
// A bash that belongs to Git for Windows, judged by its path.
bool IsGitBashPath(std::string_view path);
}  // namespace detail

}  // namespace quillmar::shellrun
