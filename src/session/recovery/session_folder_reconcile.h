// The pass over a session folder that each new session runtime makes before
// it opens anything: it finishes removals that cleanup markers record,
// finishes or undoes interrupted renames and recovery-trash moves, and
// deletes lock sidecars that no live process holds any more and temporary
// files that no live writer holds, so that what a crash left half done is
// settled before a session is read.
#pragma once

#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "session/listing/cleanup_marker.h"

namespace quillmar::session::recovery {

// Finishes a removal a cleanup marker records (deleting the session's files
// and then the marker).
using CleanupFinish = std::function<base::Result<void>(const listing::CleanupPendingInfo& marker)>;

struct SessionFolderReconcileOptions {
  const base::Clock* Clock = nullptr;  // SystemClock() when unset
};

// Renames over-long sessions (finishing interrupted renames first), then
// deletes the session writers' temporary files (IsSessionTempName) that no
// writer holds and that have not changed for a minute, and the
// ".jsonl.lease.json", ".jsonl.lease.lock" and ".jsonl.lock" files of folder
// that nobody holds. A blank or missing folder is nothing
// to do; failures are joined, each prefixed with the sidecar's path.
[[nodiscard]] base::Result<void> ReconcileSessionSidecars(
    std::string_view folder, const SessionFolderReconcileOptions& options = {});

// The whole pass: sidecars, recovery-trash stages, then every cleanup
// marker in byte order of its session path ("recovery-trash:" ones finished
// by the trash, the others through finish; without finish they stay). A
// failing marker stays for the next pass and does not stop the others;
// failures are joined, each prefixed with its session path.
[[nodiscard]] base::Result<void> ReconcileCleanupPending(
    std::string_view folder, const CleanupFinish& finish,
    const SessionFolderReconcileOptions& options = {});

}  // namespace quillmar::session::recovery
