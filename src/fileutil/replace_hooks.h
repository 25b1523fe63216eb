// Test seam for the waits between the rename attempts of the atomic writes:
// a test records them instead of sleeping (renames themselves fail through a
// FileOps, fileutil/file_ops.h). Production code never installs hooks.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quillmar::fileutil {

struct ReplaceHooks {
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

}  // namespace quillmar::fileutil
