#include "session/lease/session_removal_guard.h"

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/text.h"
#include "pathidentity/canonical_path.h"
#include "session/lease/session_lease.h"

namespace quillmar::session::lease {

const base::Error kErrRemovalGuardCannotRestore =
    base::New("removal guard cannot restore a session lease");

namespace {

std::string LegacyLeaseInfoPath(const std::string& path) { return path + ".lease.json"; }

base::Error HeldError(const std::string& path, bool with_record) {
  std::optional<SessionLeaseInfo> info;
  if (with_record) {
    if (base::Result<SessionLeaseInfo> loaded = LoadSessionLeaseInfo(path)) info = *loaded;
  }
  return base::Make<SessionLeaseError>(path, std::move(info));
}

}  // namespace

SessionRemovalGuard::SessionRemovalGuard(std::string path, SessionLockFile save_lock,
                                         SessionLockFile lease_lock, uint64_t restore_owner)
    : path_(std::move(path)),
      save_lock_(std::move(save_lock)),
      lease_lock_(std::move(lease_lock)),
      restore_owner_(restore_owner) {}

SessionRemovalGuard& SessionRemovalGuard::operator=(SessionRemovalGuard&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    save_lock_ = std::move(other.save_lock_);
    lease_lock_ = std::move(other.lease_lock_);
    restore_owner_ = std::exchange(other.restore_owner_, 0);
  }
  return *this;
}

void SessionRemovalGuard::DropClaim() {
  if (restore_owner_ == 0) return;
  detail::DropSessionLeaseEntries(path_, restore_owner_);
  restore_owner_ = 0;
}

void SessionRemovalGuard::Release() {
  if (restore_owner_ != 0) {
    DropClaim();
    // Nothing reads the legacy record once a lease lock file exists.
    (void)::unlink(LegacyLeaseInfoPath(path_).c_str());
  }
  save_lock_.Unlock();
  lease_lock_.Unlock();
}

base::Result<void> SessionRemovalGuard::RemoveSidecarsAndRelease() {
  if (path_.empty()) return {};
  DropClaim();
  std::vector<base::Error> failures;
  const std::string legacy = LegacyLeaseInfoPath(path_);
  if (::unlink(legacy.c_str()) != 0 && errno != ENOENT) {
    failures.push_back(base::OsErrorFrom("remove", legacy));
  }
  // Each lock file is deleted while still held, so nobody can lock it
  // between the deletion and the unlock and believe the session is theirs.
  if (save_lock_.Held()) {
    if (base::Result<void> removed = save_lock_.RemoveAndUnlock(); !removed) {
      failures.push_back(removed.error());
    }
  }
  if (lease_lock_.Held()) {
    if (base::Result<void> removed = lease_lock_.RemoveAndUnlock(); !removed) {
      failures.push_back(removed.error());
    }
  }
  if (base::Error joined = base::Join(std::move(failures))) return base::Fail(joined);
  return {};
}

base::Result<std::shared_ptr<SessionLease>> SessionRemovalGuard::RestoreSessionLease() {
  if (restore_owner_ == 0 || !Held()) return base::Fail(kErrRemovalGuardCannotRestore);
  base::Result<std::shared_ptr<SessionLease>> lease =
      SessionLease::RestoreFromRemovalGuard(path_, restore_owner_, lease_lock_);
  if (!lease) return lease;
  save_lock_.Unlock();
  restore_owner_ = 0;
  path_.clear();
  return lease;
}

base::Result<SessionRemovalGuard> TryAcquireSessionRemovalGuard(std::string_view path,
                                                                fileutil::FileOps& ops) {
  if (base::TrimSpace(path).empty()) return base::Fail(kErrEmptySessionPath);
  const std::string canonical = pathidentity::Canonical(path);
  // A lease of this process counts as held even though the lock below would
  // be free to another open file of ours.
  if (SessionLeaseHeldLocally(canonical)) return base::Fail(HeldError(canonical, true));
  base::Result<SessionLockFile> lease_lock =
      TryTakeSessionLockFileAt(canonical + ".lease.lock", ops);
  if (!lease_lock) {
    if (base::Is(lease_lock.error(), kErrSessionFileLockHeld)) {
      return base::Fail(HeldError(canonical, true));
    }
    return base::Fail(std::move(lease_lock).error());
  }
  base::Result<SessionLockFile> save_lock = TryTakeSessionLockFileAt(canonical + ".lock", ops);
  if (!save_lock) {
    lease_lock->Unlock();
    if (base::Is(save_lock.error(), kErrSessionFileLockHeld)) {
      return base::Fail(HeldError(canonical, false));
    }
    return base::Fail(std::move(save_lock).error());
  }
  return SessionRemovalGuard(canonical, *std::move(save_lock), *std::move(lease_lock), 0);
}

base::Result<SessionRemovalGuard> TryConvertToRemovalGuard(
    const std::shared_ptr<SessionLease>& lease) {
  if (!lease) return base::Fail(base::New("nil session lease"));
  base::Result<SessionLease::RemovalHandover> taken = lease->HandOverToRemovalGuard();
  if (!taken) return base::Fail(std::move(taken).error());
  return SessionRemovalGuard(lease->Path(), std::move(taken->SaveLock), std::move(taken->LeaseLock),
                             taken->OwnerId);
}

}  // namespace quillmar::session::lease
