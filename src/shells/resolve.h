// Chooses the shell that runs the system's command texts. Callers pass the
// configured preference ("auto", "bash", "pwsh", "powershell") and explicit
// executable path as they hold them; warnings go to warn when one is given.
// Never fails: with nothing usable found the answer is bash by bare name.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "shells/shell.h"
#include "shells/shell_platform.h"

namespace quillmar::shells {

// The shell for the preference and explicit path on this machine, from the
// process-wide inventory of installed shells.
Shell ResolveShell(std::string_view prefer, std::string_view path, std::ostream* warn);

// The facts of this machine: its search path (absolute entries only), its
// files and environment, and a probe that runs "<path> -c true" within 3
// seconds with the filtered child environment.
ShellPlatform HostShellPlatform();

namespace detail {
// The path's status can be read and it is not a directory.
bool FileExists(const std::string& path);
// Runs "<path> -c true" within 3 seconds; true on exit status 0.
bool ProbeBash(const std::string& path);
}  // namespace detail

}  // namespace quillmar::shells
