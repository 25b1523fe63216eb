// Repair of a stale listing projection, for the session catalog's
// background waves: the projection is rebuilt from the display index when
// that index provably matches the session's files, else by replaying the
// session. A repair only ever tries the session's locks (in-process save
// mutex, save lock file, metadata lock) and never waits, so it cannot hold
// up a running session's save; a busy session is an error to retry later.
// Every result carries fingerprints of the files as the repair left them,
// taken while the locks were still held, so the catalog can tell later
// whether its cached row still describes the session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "filelock/file_lock.h"
#include "session/lock_files.h"

namespace quillmar::session {

// "session listing repair source is busy": one of the session's locks is
// held by somebody else.
extern const base::Error kErrSessionListingRepairBusy;

// The session's save mutex, save lock file and metadata lock, all taken
// without waiting; released in reverse order when destroyed.
class SessionListingRepairLocks {
 public:
  SessionListingRepairLocks(SavePathLock save_mutex, SessionLockFile save_file,
                            filelock::Lock meta_lock);
  SessionListingRepairLocks(SessionListingRepairLocks&&) noexcept = default;
  SessionListingRepairLocks& operator=(SessionListingRepairLocks&&) noexcept = default;
  ~SessionListingRepairLocks() { Release(); }
  void Release();

 private:
  std::optional<SavePathLock> save_mutex_;
  SessionLockFile save_file_;
  filelock::Lock meta_lock_;
};

// Tries the three locks of path in lock order; kErrSessionListingRepairBusy
// (nothing left held) when one is held elsewhere, other errors unchanged.
[[nodiscard]] base::Result<SessionListingRepairLocks> LockSessionListingRepair(
    std::string_view path);

// "<size>:<modification time in Unix nanoseconds>" of a file; empty when it
// cannot be examined.
std::string SessionListingCatalogFileFingerprint(const std::string& path);
// The file fingerprint of the transcript, "|", that of its event log.
std::string SessionListingCatalogContentFingerprint(std::string_view path);
// SHA-256 (hex) over size, modification time and mode of the transcript and
// then of its event log, a missing file counting as "missing". Errors other
// than a missing file are returned.
[[nodiscard]] base::Result<std::string> SessionRepairContentFingerprint(std::string_view path);

// The locks of a session held for the catalog's comparison of fingerprints.
struct SessionListingGeneration {
  std::string ContentFingerprint;
  std::string MetaFingerprint;  // of "<transcript>.meta"
  SessionListingRepairLocks Locks;
};
// Takes the repair locks (without waiting) and the fingerprints under them.
// "empty session path" for a blank path.
[[nodiscard]] base::Result<SessionListingGeneration> TryLockSessionListingGeneration(
    std::string_view path);

}  // namespace quillmar::session
