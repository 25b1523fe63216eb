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

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "filelock/file_lock.h"
#include "fileutil/file_ops.h"
#include "session/eventlog/event_log.h"
#include "session/lease/lock_files.h"

namespace quillmar::session::listing {

// "session listing repair source is busy": one of the session's locks is
// held by somebody else.
extern const base::Error kErrSessionListingRepairBusy;

// The session's save mutex, save lock file and metadata lock, all taken
// without waiting; released in reverse order when destroyed.
class SessionListingRepairLocks {
 public:
  SessionListingRepairLocks(lease::SavePathLock save_mutex, lease::SessionLockFile save_file,
                            filelock::Lock meta_lock);
  SessionListingRepairLocks(SessionListingRepairLocks&&) noexcept = default;
  SessionListingRepairLocks& operator=(SessionListingRepairLocks&&) noexcept = default;
  ~SessionListingRepairLocks() { Release(); }
  void Release();

 private:
  std::optional<lease::SavePathLock> save_mutex_;
  lease::SessionLockFile save_file_;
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

// How a repair ended.
inline constexpr std::string_view kListingRepairApplied = "applied";
// The projection was fresh and equal to what the display index holds.
inline constexpr std::string_view kListingRepairAlreadyCurrent = "already_current";
// The event log is of a newer schema or event type, or too large to replay.
inline constexpr std::string_view kListingRepairUnsupported = "unsupported";
// The metadata, transcript or event log could not be decoded, or loading
// reported damage.
inline constexpr std::string_view kListingRepairDamaged = "damaged";
// The transcript or event log changed during the replay.
inline constexpr std::string_view kListingRepairSourceChanged = "source_changed";

struct SessionListingRepairResult {
  std::string Status;  // one of the kListingRepair... texts
  // The projection after "applied" or "already_current".
  std::string Preview;
  int64_t Turns = 0;
  // The replay also had to move the metadata's revision and digest.
  bool LedgerRepaired = false;
  // Taken at the end, while the repair's locks were still held.
  std::string ContentFingerprint;
  std::string MetaFingerprint;
};

// Repairs the listing projection of path. Tries the locks without waiting
// (kErrSessionListingRepairBusy), then settles from the display index when
// it provably describes the session's files, else replays the session and
// rewrites its checkpoint, event index, display index and metadata. Decode
// trouble and newer or oversized logs are statuses, with nothing written;
// cancellation is observed before locking, around the replay and by the
// writes. Writes go through ops.
[[nodiscard]] base::Result<SessionListingRepairResult> RepairSessionListingProjection(
    const base::Context& ctx, std::string_view path,
    fileutil::FileOps& ops = fileutil::DefaultFileOps(),
    const base::Clock& clock = base::SystemClock());

namespace detail {
// What tests change about a repair: the replay's bounds, and a step run
// right after the replay's load (to change the session's files at exactly
// that moment).
struct ListingRepairOptions {
  eventlog::ReplayLimits Limits = eventlog::kDefaultReplayLimits;
  std::function<void()> AfterLoad;
};
[[nodiscard]] base::Result<SessionListingRepairResult> RepairSessionListingProjectionWith(
    const base::Context& ctx, std::string_view path, fileutil::FileOps& ops,
    const base::Clock& clock, const ListingRepairOptions& options);
}  // namespace detail

// A load error that means the session cannot be replayed by this build: the
// replay limits, or a newer schema or event type.
bool IsUnsupportedSessionRepairError(const base::Error& err);
// A load error that means a session file does not decode. An error of the
// file system never counts, whatever its text says: that is for the caller
// to retry, not a verdict on the session.
bool IsDamagedSessionRepairError(const base::Error& err);

}  // namespace quillmar::session::listing
