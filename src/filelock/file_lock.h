// Advisory locks named by a file path, held across the processes of the
// agent (terminal sessions, the desktop backend, headless runs) and across
// the tasks of one process. Callers name a lock file of their own (for
// instance "<data>.lock" beside the data) and do their read-modify-write of
// the guarded data while they hold the lock. Lock files are never deleted.
//
// A lock is held at two levels: an in-process table (a mutex and condition
// variable per path, so tasks of one process queue without polling, waiting
// writers blocking new readers) and an open-file-description lock on the lock
// file between processes, polled every 20 ms while another process holds it.
// The kernel drops the latter when the holding process dies. Locks are not
// re-entrant.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace quillmar::filelock {

// Any value other than Shared behaves as Exclusive.
enum class Mode : int {
  kExclusive = 0,
  kShared = 1,
};

// "file lock held": the single attempts found the lock taken (here or in
// another process). Match with base::Is.
extern const base::Error kErrLockHeld;

// A held lock. Released by Release() or the destructor; releasing runs at
// most once, from any task, so later and concurrent calls do nothing.
class Lock {
 public:
  Lock() = default;
  ~Lock() { Release(); }
  Lock(Lock&&) noexcept = default;
  Lock& operator=(Lock&& other) noexcept {
    if (this != &other) {
      Release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Release();

  struct State;
  explicit Lock(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Waits for the exclusive lock. Fails with "acquire file lock: ..." when ctx
// ends first or the lock file cannot be opened or locked; nothing stays held.
[[nodiscard]] base::Result<Lock> Acquire(const base::Context& ctx, const std::string& path);
[[nodiscard]] base::Result<Lock> AcquireMode(const base::Context& ctx, const std::string& path,
                                             Mode mode);

// One attempt without waiting: ErrLockHeld when taken, or
// "try acquire file lock: ..." for other failures.
[[nodiscard]] base::Result<Lock> TryAcquire(const std::string& path);
[[nodiscard]] base::Result<Lock> TryAcquireMode(const std::string& path, Mode mode);

}  // namespace quillmar::filelock
