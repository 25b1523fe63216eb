// What a test can see of another process through /proc. A process may be
// reaped between any two system calls of the reader, so "gone" is one of the
// answers, never an error or an exception.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace quillmar::testing {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...), or nothing
// when the process is gone (or its file vanished while it was read).
std::optional<char> ProcessState(pid_t pid);

// Whether pid is gone, or a zombie nobody reaped yet: it runs no more.
bool ProcessEnded(pid_t pid);

// Waits until every pid has ended. The limit only guards against a hang:
// the kill happened before, so this waits for the kernel alone, however
// loaded the machine is.
bool EventuallyEnded(const std::vector<pid_t>& pids);

}  // namespace quillmar::testing
