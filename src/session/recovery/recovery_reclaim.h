// Reclaiming recovery branches: a branch saved beside its parent because a
// snapshot could not go into the parent's file becomes redundant once the
// parent (or another session of the folder) holds everything the branch
// holds. This decides when that is so (content covered, branch unchanged
// since it was recovered, idle, not leased) and moves such branches into the
// trash of their folder under the removal guards of both sessions. Also the
// content questions the catalog and the maintenance command ask about
// recovery lineage.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "fileutil/file_ops.h"
#include "session/lease/session_removal_guard.h"
#include "session/recovery/recovery_trash.h"
#include "transcript/message.h"

namespace quillmar::session::recovery {

// "recovery branch is not covered by its parent".
extern const base::Error kErrRecoveryBranchNotCovered;
// "recovery branch is still inside its safety grace period".
extern const base::Error kErrRecoveryBranchInGracePeriod;
// "recovery branch must be a direct child of its session directory".
extern const base::Error kErrRecoveryBranchOutsideFolder;
// "invalid recovery session path".
extern const base::Error kErrInvalidRecoverySessionPath;

// How long a branch stays untouched before the automatic reclaim may take it.
inline constexpr std::chrono::hours kRecoveryBranchSafetyGrace{24};

// Whether covering holds everything covered holds: covered is a
// storage-equal prefix of covering, also after one leading "system" message
// is dropped from each list that starts with one (a refreshed system prompt
// is no difference).
bool MessagesCover(std::span<const transcript::Message> covering,
                   std::span<const transcript::Message> covered);

// The messages of a cleanly loaded session (loaded, not reshaped by the
// load, no damage in its event log) and their content digest.
struct SessionContentSnapshot {
  std::vector<transcript::Message> Messages;
  std::string Digest;

  // The trimmed digest is not blank and is this snapshot's.
  bool MatchesDigest(std::string_view digest) const;
  bool Covers(const SessionContentSnapshot& other) const {
    return MessagesCover(Messages, other.Messages);
  }
};

// Nothing when the session does not load cleanly or has no digest.
std::optional<SessionContentSnapshot> LoadSessionContentSnapshot(std::string_view path);
// Both load cleanly and the first covers the second.
bool SessionContentCovers(std::string_view covering, std::string_view covered);

// This process or another instance holds (or is taking) the session's lease.
bool SessionLeaseHeld(std::string_view path);

// The branch is a recovery branch (metadata marks it recovered, with its
// recovery digest and parent), unchanged since it was recovered, and its
// visible parent "<folder>/<parent id>.jsonl" covers it. A blank folder
// means the branch's own. Never fails: any problem answers false.
bool RecoveryBranchCoveredByParent(std::string_view branch, std::string_view folder = {});

// The branches of folder, in name order, that the automatic reclaim may
// trash now: visible, recovered, idle for min_idle (by their metadata's
// updated time, else the file's modification time), not leased, covered by
// their parent. Single entries never fail the listing.
[[nodiscard]] base::Result<std::vector<std::string>> ReclaimableRecoveryBranches(
    std::string_view folder, base::WallTime now, std::chrono::nanoseconds min_idle);

// The parent's removal guard, handed out only while the parent covers the
// branch; kErrRecoveryBranchNotCovered otherwise, or the guard's error.
[[nodiscard]] base::Result<lease::SessionRemovalGuard> TryAcquireRecoveryParentGuard(
    std::string_view branch, std::string_view folder,
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

struct RecoveryReclaimOptions {
  fileutil::FileOps* Ops = nullptr;    // DefaultFileOps() when null
  const base::Clock* Clock = nullptr;  // SystemClock() when null
  RecoveryTrashOptions Trash;
};

// Trashes a branch its parent covers, holding the parent's and then the
// branch's removal guard throughout. With grace enforced the branch must
// have metadata and be idle for kRecoveryBranchSafetyGrace.
[[nodiscard]] base::Result<void> TrashCoveredRecoveryBranch(
    std::string_view branch, std::string_view folder, bool enforce_grace,
    const RecoveryReclaimOptions& options = {});

// The folder's automatic reclaim: trashes every branch the listing offers,
// ignoring failures (a branch that fails now is tried next time). Returns
// the branches trashed.
std::vector<std::string> ReclaimRecoveryBranches(std::string_view folder,
                                                 const RecoveryReclaimOptions& options = {});

// Trashes a recovered branch that another session of the same folder
// covers (the maintenance command's choice). Both guards are taken in byte
// order of the paths.
[[nodiscard]] base::Result<void> TrashRecoveryBranchCoveredBy(
    std::string_view branch, std::string_view covering, std::string_view folder,
    const RecoveryReclaimOptions& options = {});

// Makes "<folder>/<id>.jsonl" the parent of a recovered branch it covers:
// the branch's metadata gets that parent id and recovery depth 1; no file
// is renamed. Both guards are taken in byte order of the paths.
[[nodiscard]] base::Result<void> ReparentRecoveryCanonical(
    std::string_view branch, std::string_view id, std::string_view folder,
    const RecoveryReclaimOptions& options = {});

}  // namespace quillmar::session::recovery
