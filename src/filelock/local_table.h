// Internal to filelock: the in-process level of a lock, one entry per lock
// path with its holder and waiter counts.
#pragma once

#include <memory>
#include <string>

#include "base/cond_var.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "filelock/file_lock.h"

namespace quillmar::filelock::detail {

struct LocalLock {
  base::Mutex Mu;      // guards exclusive, readers and the waiting counts
  base::CondVar Cond;  // broadcast on every change
  bool Exclusive GUARDED_BY(Mu) = false;
  long Readers GUARDED_BY(Mu) = 0;
  long WaitingWriters GUARDED_BY(Mu) = 0;
  long WaitingReaders GUARDED_BY(Mu) = 0;  // only counted: lets tests see a reader queue up
  // Holders, waiters and callers inspecting the entry. Guarded by the table
  // mutex, not by mu.
  long Refs = 0;
};

// A held in-process level; Release() gives it back (once).
class LocalHold {
 public:
  LocalHold() = default;
  LocalHold(std::string key, std::shared_ptr<LocalLock> entry, Mode mode)
      : key_(std::move(key)), entry_(std::move(entry)), mode_(mode) {}
  LocalHold(LocalHold&&) noexcept = default;
  LocalHold& operator=(LocalHold&&) noexcept = default;
  ~LocalHold() { Release(); }

  void Release();

 private:
  std::string key_;
  std::shared_ptr<LocalLock> entry_;
  Mode mode_ = Mode::kExclusive;
};

// Waits until the in-process level is free for mode: waiting writers keep
// new readers out. Fails with "acquire file lock: <ctx error>".
[[nodiscard]] base::Result<LocalHold> AcquireLocal(const base::Context& ctx, const std::string& key,
                                                   Mode mode);
// One attempt; nullopt when taken. Waiting writers block a shared attempt
// but not an exclusive one.
std::optional<LocalHold> TryAcquireLocal(const std::string& key, Mode mode);

// The counts of an entry, for tests; exists is false when the table holds
// no entry for key.
struct LocalCounts {
  bool Exists = false;
  bool Exclusive = false;
  long Readers = 0;
  long WaitingWriters = 0;
  long WaitingReaders = 0;
  long Refs = 0;
};
LocalCounts InspectLocal(const std::string& key);

// The table key and lock file path of a lock: trimmed, absolute, cleaned.
// Letter case and backslashes are kept: on Linux they make different files.
[[nodiscard]] base::Result<std::string> CanonicalLockPath(const std::string& path);

}  // namespace quillmar::filelock::detail
