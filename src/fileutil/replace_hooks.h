// Test seam for the move step of the atomic writes: lets a test make renames
// fail (a busy target, a move across file systems) and record the retry waits
// instead of sleeping. Production code never installs hooks.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quillmar::fileutil {

struct ReplaceHooks {
  // Returns 0 or the errno of a failed rename. Empty: the real rename.
  std::function<int(const std::string& source, const std::string& target)> Rename;
  // Empty: really sleep.
  std::function<void(std::chrono::milliseconds)> Sleep;
};

// Installs hooks for its lifetime, process-wide. Not nestable; tests only.
class ScopedReplaceHooks {
 public:
  explicit ScopedReplaceHooks(ReplaceHooks hooks);
  ~ScopedReplaceHooks();
  ScopedReplaceHooks(const ScopedReplaceHooks&) = delete;
  ScopedReplaceHooks& operator=(const ScopedReplaceHooks&) = delete;

 private:
  ReplaceHooks hooks_;
};

// The real rename: 0 or errno.
int SystemRename(const std::string& source, const std::string& target);

}  // namespace quillmar::fileutil
