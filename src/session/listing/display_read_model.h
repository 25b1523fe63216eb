// The checkpoint as the display read model: front ends read ranges of
// messages from it through the display index, and the save pipeline grows
// it by whole lines in place when the index proves that the file holds
// exactly the transcript of the previous save.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "fileutil/file_ops.h"
#include "session/listing/display_index.h"
#include "transcript/message.h"

namespace quillmar::session::listing {

struct DisplayMessageRange {
  std::vector<Message> Messages;
  SessionDisplayIndex Index;
};
// Messages [from, to) of the session at path, each read by its byte range.
// Fails with the index's validation error, "invalid display message range
// [from,to)", "display index transcript size changed" when the checkpoint
// is not the file the index describes, or when a line is not whole.
[[nodiscard]] base::Result<DisplayMessageRange> LoadSessionDisplayMessageRange(
    std::string_view path, int64_t from, int64_t to);

// Appends messages[previous_count...] to the checkpoint as whole lines and
// flushes them, when the display index describes the checkpoint on disk as
// exactly previous_count messages at base_revision (and that file's last
// line is still messages[previous_count - 1]). Returns false, touching
// nothing, when it does not; the caller then rewrites the checkpoint whole.
// A failed append is cut back off and returned as the error (with false).
[[nodiscard]] base::Result<bool> AppendSessionDisplayReadModel(
    std::string_view path, std::span<const Message> messages, int64_t previous_count,
    int64_t base_revision, fileutil::FileOps& ops = fileutil::DefaultFileOps());
// As AppendSessionDisplayReadModel, reading the display index through read.
[[nodiscard]] base::Result<bool> AppendSessionDisplayReadModelWith(
    std::string_view path, const DisplayIndexReader& read, std::span<const Message> messages,
    int64_t previous_count, int64_t base_revision,
    fileutil::FileOps& ops = fileutil::DefaultFileOps());

}  // namespace quillmar::session::listing
