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

namespace quillmar::session::eventlog {

// The names of the temporary files the session's writers leave beside their
// targets for the length of a write; "*" stands for a random decimal number.
inline constexpr std::string_view kCheckpointTempPattern = ".session.*.tmp";
inline constexpr std::string_view kDisplayIndexTempPattern = ".session-display-index.*.tmp";
inline constexpr std::string_view kEventIndexTempPattern = ".session-event-index.*.tmp";
// Also the names of the shared atomic writes (branch metadata, markers).
inline constexpr std::string_view kEventLogTempPattern = ".atomic-*.tmp";

// True for a file name one of the patterns above gives. A writer holds a
// lock on its temporary file until it is renamed, so the folder
// reconciliation can tell what a crashed writer left from a live write.
bool IsSessionTempName(std::string_view name);

// Replaces path with exactly data. pattern names the temporary file: its
// "*" becomes a random decimal number (".session-display-index.*.tmp").
// With durable set the temporary file is flushed before the rename and the
// folder after it. Errors are returned unwrapped; callers add their step.
[[nodiscard]] base::Result<void> AtomicWriteFileContext(
    const base::Context& ctx, const std::string& path, std::string_view pattern, uint32_t mode,
    std::string_view data, bool durable, fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::session::eventlog
