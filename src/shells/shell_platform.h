// The facts of a machine that shell discovery asks for (search path, files,
// environment, Windows registry, a probe run), injected so that discovery for
// any system runs, and is tested, on any host.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillmar::shells {

// The registry hives the Windows discovery reads.
enum class RegistryRoot { kLocalMachine, kCurrentUser };

// What the shell discovery may ask of the machine.
struct ShellPlatform {
  std::string Os;  // "linux", "darwin", "windows", ...
  // Search of the executable search path.
  std::function<base::Result<std::string>(const std::string& name)> LookPath;
  // The path's status can be read and it is not a directory.
  std::function<bool(const std::string& path)> Exists;
  // The value of an environment variable; empty when it is unset.
  std::function<std::string(const std::string& name)> Getenv;
  // A string value under a registry key; nullopt when the key or value
  // cannot be read. Windows only.
  std::function<std::optional<std::string>(RegistryRoot root, const std::string& subkey,
                                           const std::string& value)>
      RegistryValue;
  // Runs "<path> -c true" within 3 seconds; true on exit status 0.
  std::function<bool(const std::string& path)> Probe;
};

}  // namespace quillmar::shells
