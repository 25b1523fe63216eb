// The inventory's capability records on Unix: bash, zsh and sh from the search
// path or, failing that, the standard folders.
#include "shells/inventory.h"

namespace quillmar::shells::detail {

std::vector<ExecutableCapability> unixShellCapabilities(const shellSnapshot& snapshot) {
  std::vector<ExecutableCapability> out;
  for (const char* name : {"bash", "zsh", "sh"}) {
    ExecutableCapability cap{.id = name, .variant = "system"};
    if (std::optional<std::string> found = snapshot.lookPath(name)) {
      cap.available = true;
      cap.path = *found;
      cap.source = "path";
    } else {
      for (const std::string& candidate :
           {std::string("/bin/") + name, std::string("/usr/bin/") + name}) {
        if (snapshot.exists(candidate)) {
          cap.available = true;
          cap.path = candidate;
          cap.source = "standard-path";
          break;
        }
      }
    }
    if (!cap.available) cap.reason = "not-found";
    out.push_back(std::move(cap));
  }
  return out;
}

}  // namespace quillmar::shells::detail
