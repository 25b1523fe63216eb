// The session lease: the right of one running instance of the program to
// write a session transcript. A lease holds the lease lock file
// ("<canonical transcript>.lease.lock") for its whole life and publishes an
// owner record in it (writer id, process id, host, since when), which other
// instances read to tell who holds the session. A lease ends by a normal
// release (the lock file is deleted) or by a release for a hand-off, which
// leaves a 30 s reservation for one named successor in the unlocked file so
// that nobody else can take the session in between.
//
// One process holds at most one lease per session: a process-wide claim
// table keyed by the canonical path makes a second acquisition in the same
// process fail like one from another process. Acquisition, inspection and
// the staleness probes never wait; releasing waits until the saves running
// under the lease's write authorities have finished.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>  // std::once_flag
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/cond_var.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/time_format.h"
#include "session/lease/lock_files.h"
#include "session/write_authority.h"

namespace quillmar::session::lease {

class SessionWriter;
class LeaseWriteAuthority;

// "session lease info corrupt": an owner record that is empty or not JSON.
extern const base::Error kErrSessionLeaseInfoCorrupt;
// "handoff target writer id and generation are required".
extern const base::Error kErrSessionHandoffTargetRequired;

// How long a hand-off keeps the lease for its named successor.
inline constexpr std::chrono::seconds kSessionLeaseHandoffTtl{30};

// The owner record published in the lease lock file.
struct SessionLeaseInfo {
  std::string SessionPath;  // canonical
  std::string WriterId;
  int64_t Pid = 0;
  std::string Hostname;  // empty when the host name cannot be read
  base::WallTime AcquiredAt = base::kZeroTime;
  // The successor the lease is reserved for, the id both sides agreed on,
  // and the end of the reservation.
  std::string HandoffTo;
  std::string HandoffId;
  std::optional<base::WallTime> HandoffExpiresAt;
};

// The record as stored: two-space indented JSON and a final line feed.
[[nodiscard]] base::Result<std::string> EncodeSessionLeaseInfo(const SessionLeaseInfo& info);
// kErrSessionLeaseInfoCorrupt for blank text or text that is not a record.
[[nodiscard]] base::Result<SessionLeaseInfo> DecodeSessionLeaseInfo(std::string_view text);

// The failure for a lease held by somebody else (another instance, this
// process, or a reservation for another successor). Matches
// kErrSessionLeaseHeld; Info is the owner record found, if it was readable.
class SessionLeaseError : public base::ErrorBase {
 public:
  SessionLeaseError(std::string path, std::optional<SessionLeaseInfo> info);
  std::string Message() const override;
  std::span<const base::Error> Unwrap() const override;

  std::string Path;
  std::optional<SessionLeaseInfo> Info;

 private:
  base::Error held_;
};

// One held lease. Shared: the write authorities issued on it and its writer
// keep it alive. A lease dropped while still held is released.
class SessionLease : public std::enable_shared_from_this<SessionLease> {
 public:
  ~SessionLease();
  SessionLease(const SessionLease&) = delete;
  SessionLease& operator=(const SessionLease&) = delete;

  // The canonical session path.
  const std::string& Path() const { return path_; }
  // Identifies this lease among the leases of this process.
  uint64_t OwnerId() const { return owner_id_; }

  // Gives the lease up: waits until every save running under one of its
  // authorities has finished, then deletes the lease lock file and the free
  // save lock file. A second call does nothing.
  void Release();
  // Gives the lease up for one successor: after the running saves finish,
  // rewrites the owner record with a reservation for target_writer_id under
  // handoff_id, valid for kSessionLeaseHandoffTtl, and unlocks the file
  // without deleting it. kErrSessionLeaseHeld when already released; a
  // failed reservation write leaves the lease held and usable.
  [[nodiscard]] base::Result<void> ReleaseForHandoff(std::string_view target_writer_id,
                                                     std::string_view handoff_id);

  // The lease as a writer, made on first request.
  std::shared_ptr<SessionWriter> Writer();
  // A new write authority with this (non-zero) generation; every earlier
  // authority of this lease stops being valid.
  [[nodiscard]] base::Result<std::shared_ptr<const SessionWriteAuthority>> IssueWriteAuthority(
      uint64_t generation);

  // Whether Release or ReleaseForHandoff has run.
  bool Released() const;
  // How many releasers wait for running saves to end.
  int ReleaseWaiters() const;

  // What a removal guard takes over from a lease: both lock files and the
  // lease's owner id, whose claim on the path stays.
  struct RemovalHandover {
    SessionLockFile LeaseLock;
    SessionLockFile SaveLock;
    uint64_t OwnerId = 0;
  };
  // Turns the held lease into the locks of a removal guard without waiting:
  // takes the save lock ("<path>.lock"), drops this process's published
  // holding (so every authority of the lease ends) and marks the lease
  // released, keeping its claim. A SessionLeaseError when the lease is
  // released or a save holds the save lock; the lease is then unchanged.
  [[nodiscard]] base::Result<RemovalHandover> HandOverToRemovalGuard();
  // A new lease on the lease lock a removal guard kept (moved out of
  // lease_lock), when the claim of owner_id on path is still there; a
  // SessionLeaseError otherwise, lease_lock untouched. It has no write
  // generation yet.
  [[nodiscard]] static base::Result<std::shared_ptr<SessionLease>> RestoreFromRemovalGuard(
      const std::string& path, uint64_t owner_id, SessionLockFile& lease_lock,
      const base::Clock& clock = base::SystemClock());

 private:
  friend class LeaseWriteAuthority;
  friend class SessionWriter;
  friend struct SessionLeaseAcquisition;

  SessionLease(std::string path, uint64_t owner_id, SessionLockFile lock, const base::Clock& clock);
  static std::shared_ptr<SessionLease> Make(const std::string& path, uint64_t owner,
                                            SessionLockFile lock, const base::Clock& clock);
  // Makes a lease on the held lock file of a claimed path, publishes this
  // process's owner record in it and enters it as the path's holder. A
  // failed publication releases the new lease (deleting the lock file).
  [[nodiscard]] static base::Result<std::shared_ptr<SessionLease>> Publish(
      const std::string& path, uint64_t owner, SessionLockFile lock, const base::Clock& clock);
  // Waits (with mu_ held by lock) until no save runs; false when the lease
  // was released meanwhile.
  bool WaitForSavesLocked() REQUIRES(mu_);
  // The release steps after the lock file left the lease.
  void FinishRelease(SessionLockFile lock, bool remove_lock_file);
  // With mu_ held: unreleased, still holding its lock file, at this write
  // generation, and still this process's published holder of its path.
  bool CurrentLocked(uint64_t generation) const REQUIRES(mu_);
  [[nodiscard]] base::Result<std::shared_ptr<const SessionWriteAuthority>> Issue(
      uint64_t generation, SessionWriter* writer);

  const std::string path_;
  const uint64_t owner_id_;
  const base::Clock* clock_;

  // Guards the members below; held only briefly.
  mutable base::Mutex mu_;
  // Signalled when active_saves_ falls to 0.
  base::CondVar saves_done_;
  std::optional<SessionLockFile> lease_lock_ GUARDED_BY(mu_);
  bool released_ GUARDED_BY(mu_) = false;
  uint64_t write_generation_ GUARDED_BY(mu_) = 0;
  int64_t active_saves_ GUARDED_BY(mu_) = 0;
  int release_waiters_ GUARDED_BY(mu_) = 0;

  std::once_flag writer_once_;
  std::unique_ptr<SessionWriter> writer_;
};

// Takes the lease of a session without waiting. Fails with a
// SessionLeaseError when it is held here or elsewhere, or reserved for a
// hand-off; kErrEmptySessionPath for a blank path; other failures unchanged.
// The lease reads clock (which must outlive it) for its records and for
// the reservations it meets.
[[nodiscard]] base::Result<std::shared_ptr<SessionLease>> TryAcquireSessionLease(
    std::string_view path, const base::Clock& clock = base::SystemClock());
// Takes only a lease that from_writer_id reserved for this process under
// handoff_id; anything else is a SessionLeaseError.
[[nodiscard]] base::Result<std::shared_ptr<SessionLease>> TryAcquireSessionLeaseWithHandoff(
    std::string_view path, std::string_view from_writer_id, std::string_view handoff_id,
    const base::Clock& clock = base::SystemClock());

// The owner record of a session's lease: from the lease lock file, or from a
// legacy "<canonical>.lease.json" when no lock file exists. Neither file:
// an error matching base::kErrNotExist.
[[nodiscard]] base::Result<SessionLeaseInfo> LoadSessionLeaseInfo(std::string_view path);

struct SessionLeaseInspection {
  SessionLeaseInfo Info;
  bool Held = false;
};
// The owner record and whether somebody holds the lease now.
[[nodiscard]] base::Result<SessionLeaseInspection> InspectSessionLease(std::string_view path);

// Another instance holds the lease (a record of this process, or an unheld
// reservation, does not count).
bool SessionLeaseHeldByOtherRuntime(std::string_view path,
                                    const base::Clock& clock = base::SystemClock());
// This process has published a lease on the session.
bool SessionLeaseHeldByCurrentRuntime(std::string_view path);
// This process holds, or is taking, a lease on the session.
bool SessionLeaseHeldLocally(std::string_view path);

// Called at the start of every save with its mode number: warns once per
// session path when the process saves without a lease claim.
void ObserveUnleasedSessionWrite(std::string_view path, int save_mode);

// Deletes lock sidecars nobody holds. Each leaves the file alone while this
// process has a claim on the session; a file held elsewhere stays.
// The save lock file (also kept while another instance holds the lease):
[[nodiscard]] base::Result<void> RemoveStaleSessionLockSidecar(
    std::string_view session_path, const std::string& lock_path,
    const base::Clock& clock = base::SystemClock());
// The lease lock file:
[[nodiscard]] base::Result<void> RemoveStaleSessionLeaseLockSidecar(std::string_view session_path,
                                                                    const std::string& lease_path);
// The legacy owner record file:
[[nodiscard]] base::Result<void> RemoveStaleSessionLeaseInfoSidecar(std::string_view session_path,
                                                                    const std::string& record_path);

namespace detail {
// Removes this process's claim and published holding of a (canonical) path
// when they still belong to owner_id: the end of a removal guard made from a
// lease.
void DropSessionLeaseEntries(const std::string& path, uint64_t owner_id);
// A reservation for a successor is in force at now. A reservation written
// without an end lasts kSessionLeaseHandoffTtl from when it was written, so
// a record left without one cannot keep the session from everybody forever.
bool HandoffReservationActive(const std::optional<SessionLeaseInfo>& info, base::WallTime now);
bool HandoffReservationMatches(const std::optional<SessionLeaseInfo>& info,
                               std::string_view from_writer, std::string_view to_writer,
                               std::string_view handoff_id, base::WallTime now);
}  // namespace detail

}  // namespace quillmar::session::lease
