#include "testing/process_state.h"

#include <string>

#include "base/read_file.h"
#include "testing/eventually.h"

namespace quillmar::testing {

std::optional<char> ProcessState(pid_t pid) {
  base::Result<std::string> stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold any byte, ')' included: the
  // state follows the last one.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  return (*stat)[close + 2];
}

bool ProcessEnded(pid_t pid) {
  std::optional<char> state = ProcessState(pid);
  return !state || *state == 'Z' || *state == 'X';
}

bool EventuallyEnded(const std::vector<pid_t>& pids) {
  return Eventually([&] {
    for (pid_t pid : pids) {
      if (!ProcessEnded(pid)) return false;
    }
    return true;
  });
}

}  // namespace quillmar::testing
