// The transcript checkpoint, "<stem>.jsonl": the whole message list of a
// session, one compact JSON message a line, no header and no trailer. The
// event log is the journal when it is usable; the checkpoint is the full,
// directly readable copy every reader can fall back to, so it is only ever
// replaced whole (through a temporary file, flushed, renamed, the folder
// flushed) or grown by whole lines.
//
// Callers hold the session's save lock around the writer.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "session/content_digest.h"
#include "transcript/message.h"

namespace quillmar::session::eventlog {

using transcript::Message;

// At most this much is handed to one write, so a cancellation is seen
// between chunks.
inline constexpr size_t kCheckpointWriteChunk = 256 * 1024;

// Writes all of data to fd in chunks, checking ctx before each; returns the
// context's error when it ends. "write <path>: no progress" when a write
// makes none.
[[nodiscard]] base::Result<void> WriteContextBytes(const base::Context& ctx, fileutil::FileOps& ops,
                                                   int fd, const std::string& path,
                                                   std::string_view data);

// Replaces the checkpoint at path with messages (an empty list gives an
// empty file). On any failure, a cancellation included, the temporary file
// is removed and the previous checkpoint is left exactly as it was.
[[nodiscard]] base::Result<void> WriteSessionMessages(
    const base::Context& ctx, const std::string& path, std::span<const Message> messages,
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

// Reads the checkpoint at path: JSON values separated by any white space
// (blank lines and several values on one line are fine), each one message,
// fed to hasher (when given) in order. A missing file is the open error;
// anything that does not decode, a value cut off at the end included, fails
// the whole read with "decode <path>: ..." and returns no messages.
[[nodiscard]] base::Result<std::vector<Message>> LoadSessionMessagesFromJsonl(
    const base::Context& ctx, const std::string& path, TranscriptHasher* hasher = nullptr);

namespace detail {
struct TempFile {
  std::string Path;
  base::UniqueFd Fd;
  // A second descriptor of the same open file that keeps its lock after Fd
  // is closed (before the rename, to see a failing close), until the
  // TempFile is destroyed.
  base::UniqueFd Lock;
};
// Creates a new file (exclusively, with mode) in dir named from pattern,
// whose "*" becomes a random decimal number, and locks it (an
// open-file-description lock) for the TempFile's life: the lock tells a live
// write from a crashed writer's leftover (IsSessionTempName).
[[nodiscard]] base::Result<TempFile> CreateTempFile(fileutil::FileOps& ops, const std::string& dir,
                                                    std::string_view pattern, uint32_t mode);
}  // namespace detail

}  // namespace quillmar::session::eventlog
