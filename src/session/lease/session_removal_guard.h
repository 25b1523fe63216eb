// The removal guard: proof that nobody writes a session while it is deleted
// or moved to the trash. It holds the session's lease lock and its save lock
// at once, both taken without waiting (lease lock first, the lock order of
// lock_files.h), so no process can take the lease or run a save until the
// guard ends. A guard is taken fresh, or made from a lease this process
// holds; such a guard keeps the lease's claim in this process (no other
// acquisition here can slip in) and can be turned back into a lease if the
// removal is abandoned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fileutil/file_ops.h"
#include "session/lease/lock_files.h"

namespace quillmar::session::lease {

class SessionLease;

class SessionRemovalGuard {
 public:
  // No guard: Release and RemoveSidecarsAndRelease do nothing.
  SessionRemovalGuard() = default;
  SessionRemovalGuard(std::string path, SessionLockFile save_lock, SessionLockFile lease_lock,
                      uint64_t restore_owner);
  SessionRemovalGuard(SessionRemovalGuard&&) noexcept = default;
  SessionRemovalGuard& operator=(SessionRemovalGuard&& other) noexcept;
  ~SessionRemovalGuard() { Release(); }

  // The canonical session path.
  const std::string& Path() const { return path_; }
  // Both locks are held.
  bool Held() const { return save_lock_.Held() && lease_lock_.Held(); }
  // The owner id of the lease the guard was made from; 0 for a fresh guard.
  uint64_t RestoreOwner() const { return restore_owner_; }

  // Unlocks without deleting anything. A guard made from a lease gives up
  // that lease's claim here (and the legacy owner record). Safe to repeat.
  void Release();
  // Deletes the legacy owner record, the save lock file and the lease lock
  // file (each while still held), then ends the guard. Every deletion is
  // tried; the failures come back joined.
  [[nodiscard]] base::Result<void> RemoveSidecarsAndRelease();
  // Turns a guard made from a lease back into a lease of the same owner,
  // when this process's claim on the path is still that owner's: the save
  // lock is dropped, the lease lock moves into the new lease (which needs a
  // new write authority) and the guard is emptied. Otherwise the guard stays
  // as it is: "removal guard cannot restore a session lease" for a guard
  // that was taken fresh or has ended, a SessionLeaseError when the claim
  // has moved on.
  [[nodiscard]] base::Result<std::shared_ptr<SessionLease>> RestoreSessionLease();

 private:
  void DropClaim();

  std::string path_;
  SessionLockFile save_lock_;
  SessionLockFile lease_lock_;
  uint64_t restore_owner_ = 0;
};

// "removal guard cannot restore a session lease".
extern const base::Error kErrRemovalGuardCannotRestore;

// Takes a fresh guard without waiting. Held by anyone, this process
// included (a lease claimed here, a running save, another guard), it fails
// with a SessionLeaseError naming the owner record found, if any.
// The lock files are opened, and later deleted, through ops.
[[nodiscard]] base::Result<SessionRemovalGuard> TryAcquireSessionRemovalGuard(
    std::string_view path, fileutil::FileOps& ops = fileutil::DefaultFileOps());

// Makes a guard from a lease this process holds, taking its save lock
// without waiting. On success the lease is released (its write authorities
// are invalid from here on) while its claim stays with the guard. A
// released lease, or a save running under it, fails with a SessionLeaseError
// and leaves the lease as it was; "nil session lease" without a lease.
[[nodiscard]] base::Result<SessionRemovalGuard> TryConvertToRemovalGuard(
    const std::shared_ptr<SessionLease>& lease);

}  // namespace quillmar::session::lease
