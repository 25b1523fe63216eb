// Atomic writes of whole files. Every state file of the agent is written
// through these operations, so a reader never sees half a file and a crash
// leaves either the old or the new content.
//
// The data goes into a temporary file beside the target (".atomic-N.tmp" once
// it has a name), is flushed to disk and then renamed over the target. A
// rename that fails is retried 12 times with linear back-off (20, 40, ... 240
// ms); a rename across file systems falls back to copying unless the strict
// form is used. The operations hold no state and take no locks: callers that
// must not lose an update serialise with filelock.
//
// A writer killed between naming its temporary file and the rename leaves
// that file behind. The writes never remove files they did not create (the
// folder may be a user's, shared with other programs); the owner of a state
// folder removes such debris with SweepStaleTemps (fileutil/stale_temps.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fileutil/file_ops.h"

namespace quillmar::fileutil {

// perm: a file mode whose low nine bits are the permission bits (0644).
// Each operation does its file operations through DefaultFileOps(), or
// through the FileOps given to its overload.

// The file at path holds exactly data. Missing parent folders are created
// (0755 when perm grants any group or other bit, else 0700).
[[nodiscard]] base::Result<void> AtomicWriteFile(const std::string& path, std::string_view data,
                                                 uint32_t perm);

// As AtomicWriteFile, but never falls back to a (non-atomic) copy and makes
// the result durable: the folders it creates and the target's folder are
// flushed, and a failed flush is an error (the target may then hold the new
// content, but nothing promises it survives a power cut). For state whose
// loss matters most.
[[nodiscard]] base::Result<void> AtomicWriteFileStrict(const std::string& path,
                                                       std::string_view data, uint32_t perm);

// Creates a new file holding data, visible whole at once. Fails with
// "publish new file <path>: ..." (matching base::kErrExist) when path exists;
// race-free between processes.
[[nodiscard]] base::Result<void> AtomicCreateFile(const std::string& path, std::string_view data,
                                                  uint32_t perm);

// Replaces the content of the file that path finally names (symbolic links
// followed, the link itself left in place), keeping its permission bits;
// perm applies only when the file does not exist yet.
[[nodiscard]] base::Result<void> AtomicOverwriteFile(const std::string& path, std::string_view data,
                                                     uint32_t perm);

// Moves a finished file over target, with the retry and copy-fallback rules
// above. The error of the last rename is returned as the system reported it.
[[nodiscard]] base::Result<void> ReplaceFile(const std::string& source, const std::string& target);

// The same operations through ops.
[[nodiscard]] base::Result<void> AtomicWriteFile(FileOps& ops, const std::string& path,
                                                 std::string_view data, uint32_t perm);
[[nodiscard]] base::Result<void> AtomicWriteFileStrict(FileOps& ops, const std::string& path,
                                                       std::string_view data, uint32_t perm);
// AtomicWriteFileStrict with the temporary file named temp_prefix, a random
// number and ".tmp" instead of ".atomic-N.tmp", for a file whose format
// names its own temporary files.
[[nodiscard]] base::Result<void> AtomicWriteFileStrict(FileOps& ops, const std::string& path,
                                                       std::string_view data, uint32_t perm,
                                                       std::string_view temp_prefix);
[[nodiscard]] base::Result<void> AtomicCreateFile(FileOps& ops, const std::string& path,
                                                  std::string_view data, uint32_t perm);
[[nodiscard]] base::Result<void> AtomicOverwriteFile(FileOps& ops, const std::string& path,
                                                     std::string_view data, uint32_t perm);
[[nodiscard]] base::Result<void> ReplaceFile(FileOps& ops, const std::string& source,
                                             const std::string& target);

}  // namespace quillmar::fileutil
