// The cancellable whole-file writer of the session sidecars (event and
// display indexes, and the like): a temporary file named from the
// sidecar's own pattern beside the target, written in chunks that notice a
// cancellation, optionally flushed, then renamed over the target. A
// cancelled or failed write removes its temporary file and leaves the
// target as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::session {

// Replaces path with exactly data. pattern names the temporary file: its
// "*" becomes a random decimal number (".session-display-index.*.tmp").
// With durable set the temporary file is flushed before the rename and the
// folder after it. Errors are returned unwrapped; callers add their step.
[[nodiscard]] base::Result<void> AtomicWriteFileContext(
    const base::Context& ctx, const std::string& path, std::string_view pattern, uint32_t mode,
    std::string_view data, bool durable, fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::session
