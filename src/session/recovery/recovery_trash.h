// The trash of recovery branches: a branch that its parent covers is not
// deleted but moved, with its sidecars and sub-agent runs, into
// "<folder>/.trash/<file name>". The move goes through a stage folder that
// carries a marker from before the first rename until the item is complete,
// so a crash at any point leaves a state the next reconciliation of the
// folder finishes or undoes; every move is a rename inside one folder tree,
// so nothing ever exists in two places. The trash keeps the newest items
// within a count and a byte bound and lets older ones go.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "fileutil/file_ops.h"
#include "session/listing/cleanup_marker.h"

namespace quillmar::session::lease {
class SessionRemovalGuard;
}  // namespace quillmar::session::lease

namespace quillmar::session::recovery {

inline constexpr std::string_view kRecoveryTrashDirName = ".trash";
inline constexpr std::string_view kRecoveryTrashStagePrefix = ".recovery-trash-staging-";
// A complete item on its way out of the trash: renamed first, so that a
// crash while deleting it never leaves half an item that looks complete.
inline constexpr std::string_view kRecoveryTrashPurgePrefix = ".recovery-trash-purge-";
inline constexpr std::string_view kRecoveryTrashPendingName = ".recovery-trash-pending.json";
inline constexpr std::string_view kRecoveryTrashMetaName = ".trash-meta.json";
inline constexpr std::string_view kRecoveryTrashSubagentsDir = "subagents";

// How much trash one session folder keeps: the newest complete items while
// both bounds hold (the item just trashed always stays).
struct RecoveryTrashLimits {
  int64_t MaxItems = 100;
  int64_t MaxBytes = int64_t{512} << 20;
};

extern const base::Error kErrInvalidRecoveryTrashKey;     // "invalid recovery trash key"
extern const base::Error kErrInvalidRecoveryTrashTarget;  // "invalid recovery trash target"

// A branch's file name as the trash names it: not empty, a base name, not
// "." or "..", ending in ".jsonl" but not ".events.jsonl".
bool ValidRecoveryTrashKey(std::string_view key);

// The trash root of a session folder.
std::string RecoveryTrashDir(std::string_view folder);

// What a trash item records once it is complete.
struct RecoveryTrashMeta {
  std::string Key;
  int64_t DeletedAt = 0;  // Unix milliseconds
};

struct RecoveryTrashOptions {
  RecoveryTrashLimits Limits;
};

// Moves the transcript at path (a direct child of its folder, named by a
// valid key) and everything that belongs to it into a new trash item, and
// returns the item's folder. guard must be the session's removal guard; it
// is used up (lock files deleted) when the move completes, and stays with
// the caller otherwise. A failure leaves a state that
// ReconcileRecoveryTrashStages resumes.
[[nodiscard]] base::Result<std::string> MoveToRecoveryTrash(
    std::string_view path, lease::SessionRemovalGuard& guard,
    fileutil::FileOps& ops = fileutil::DefaultFileOps(),
    const base::Clock& clock = base::SystemClock(), const RecoveryTrashOptions& options = {});

// Finishes or undoes every trash move a crash left in the folder, deletes
// items that were on their way out, and applies the bounds. Failures of
// single stages do not stop the others ("reconcile recovery trash stage
// <stage>: ..."); they come back joined.
[[nodiscard]] base::Result<void> ReconcileRecoveryTrashStages(
    std::string_view folder, fileutil::FileOps& ops = fileutil::DefaultFileOps(),
    const base::Clock& clock = base::SystemClock(), const RecoveryTrashOptions& options = {});

// Finishes the move a "recovery-trash:<item>" cleanup marker records; false
// (and nothing done) for a marker of any other operation.
[[nodiscard]] base::Result<bool> ReconcileRecoveryTrashPending(
    const listing::CleanupPendingInfo& marker, fileutil::FileOps& ops = fileutil::DefaultFileOps(),
    const base::Clock& clock = base::SystemClock());

// Lets the oldest complete items go until the bounds hold, keeping the item
// named keep. Each goes by a rename out of the way first, then deletion.
[[nodiscard]] base::Result<void> PruneRecoveryTrash(
    std::string_view folder, const RecoveryTrashLimits& limits, std::string_view keep = {},
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::session::recovery
