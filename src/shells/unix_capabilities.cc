// The inventory's capability records on Unix: bash, zsh and sh from the search
// path or, failing that, the standard folders.
#include "shells/inventory.h"

namespace quillmar::shells::detail {

std::vector<ExecutableCapability> UnixShellCapabilities(const ShellSnapshot& snapshot) {
  std::vector<ExecutableCapability> out;
  for (const char* name : {"bash", "zsh", "sh"}) {
    ExecutableCapability cap{.Id = name, .Variant = "system"};
    if (std::optional<std::string> found = snapshot.LookPath(name)) {
      cap.Available = true;
      cap.Path = *found;
      cap.Source = "path";
    } else {
      for (const std::string& candidate :
           {std::string("/bin/") + name, std::string("/usr/bin/") + name}) {
        if (snapshot.Exists(candidate)) {
          cap.Available = true;
          cap.Path = candidate;
          cap.Source = "standard-path";
          break;
        }
      }
    }
    if (!cap.Available) cap.Reason = "not-found";
    out.push_back(std::move(cap));
  }
  return out;
}

}  // namespace quillmar::shells::detail
