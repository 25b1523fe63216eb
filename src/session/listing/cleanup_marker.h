// Cleanup markers: a small file beside a transcript ("<stem>.cleanup-
// pending.json") saying that removing or clearing the session has begun.
// While it exists the session is invisible to every listing and lookup, and
// the next reconciliation of the session folder finishes what it records,
// so a removal that a crash interrupted is neither half visible nor lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::session::listing {

struct CleanupPendingMeta {
  // "clear", "delete" or "recovery-trash:<item>".
  std::string Operation;
  int64_t CreatedAt = 0;  // Unix milliseconds
};

struct CleanupPendingInfo {
  std::string SessionPath;  // the transcript the marker belongs to
  std::string MarkerPath;
  CleanupPendingMeta Meta;
};

// Writes the marker atomically (0600 in a 0700 folder); nothing for a blank
// path.
[[nodiscard]] base::Result<void> MarkCleanupPending(
    std::string_view session_path, std::string_view operation,
    fileutil::FileOps& ops = fileutil::DefaultFileOps(),
    const base::Clock& clock = base::SystemClock());
// Removes the marker; a missing one is fine.
[[nodiscard]] base::Result<void> ClearCleanupPending(
    std::string_view session_path, fileutil::FileOps& ops = fileutil::DefaultFileOps());
bool IsCleanupPending(std::string_view session_path);
// Not blank and without a marker: the rule every listing and lookup applies.
bool IsVisibleSession(std::string_view session_path);
// The markers in folder, by session path in byte order. A marker that does
// not decode stops the listing ("read cleanup-pending marker <file>: ...");
// a blank one lists with an empty record.
[[nodiscard]] base::Result<std::vector<CleanupPendingInfo>> ListCleanupPending(
    std::string_view folder);

}  // namespace quillmar::session::listing
