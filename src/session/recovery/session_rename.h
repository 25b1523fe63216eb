// Renames of sessions whose transcript name is too long for its sidecars:
// each is moved to a short name (the recovery-parent-stem rule) with its
// sidecars and branch metadata, and the sessions that named it as their
// parent are pointed at the new id. A rename is recorded in a marker before
// anything moves, so one cut short by a crash is finished by the next pass
// over the folder instead of leaving the session split across two names.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::recovery {

// Transcript names longer than this many bytes are renamed.
inline constexpr size_t kOverlongSessionNameBytes = 224;
// "<new id>.rename-pending.json": written before a rename moves anything,
// removed once the session and its children are settled under the new id.
inline constexpr std::string_view kRenamePendingSuffix = ".rename-pending.json";

// Old id -> new id.
using SessionRenameMap = std::map<std::string, std::string>;

struct SessionRenameOptions {
  fileutil::FileOps* Ops = nullptr;  // DefaultFileOps() when unset
  const base::Clock* Clock = nullptr;
};

// Finishes the renames that markers in dir record, then renames every
// over-long session of dir and re-parents the branches of the renamed ones.
// A missing folder is no error; failures are joined, each prefixed with its
// transcript path.
[[nodiscard]] base::Result<void> ReconcileOverlongSessionFilenames(
    std::string_view dir, const SessionRenameOptions& options = {});

struct SessionRenameOutcome {
  std::string NewId;  // empty when nothing was renamed
  base::Error Err;    // failures of the steps after the transcript moved
};
// Renames one over-long session. A session in use (its lease or lock file
// held) is left alone. The marker of a rename that moved the transcript is
// left for the caller to clear (ClearSessionRenameMarker) once the children
// are re-parented.
[[nodiscard]] base::Result<SessionRenameOutcome> RenameOverlongSession(
    std::string_view transcript, const SessionRenameOptions& options = {});

// Carries the pinned context, the branch metadata and the moved sidecars
// from the old transcript's stem to the new one. Missing ones are skipped;
// failures are joined.
[[nodiscard]] base::Result<void> MigrateSessionSidecars(std::string_view old_transcript,
                                                        std::string_view new_transcript,
                                                        std::string_view new_id,
                                                        const SessionRenameOptions& options = {});

// Rewrites the parent id of every session of dir whose parent was renamed,
// keeping its updated time.
[[nodiscard]] base::Result<void> ReparentSessionBranches(std::string_view dir,
                                                         const SessionRenameMap& renames,
                                                         const SessionRenameOptions& options = {});

// Rewrites "<old stem>.pinned-context.json" as the new stem's, with its
// "sessionId" set to new_id, then removes the old file. Nothing to do
// without an old file.
[[nodiscard]] base::Result<void> MigratePinnedContextSidecar(std::string_view old_transcript,
                                                             std::string_view new_transcript,
                                                             std::string_view new_id,
                                                             fileutil::FileOps& ops);

// The marker of a rename to new_transcript.
std::string SessionRenameMarkerPath(std::string_view new_transcript);
[[nodiscard]] base::Result<void> ClearSessionRenameMarker(std::string_view new_transcript,
                                                          fileutil::FileOps& ops);

}  // namespace quillmar::session::recovery
