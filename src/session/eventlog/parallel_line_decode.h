// Decoding many transcript lines at once, as loading a long session needs
// (the replay of its event log, the checkpoint): each line goes through the
// one-pass decoder (the full decoder where that declines) straight into its
// place in the caller's list, on a few threads when there is enough to
// share, while the calling thread feeds the content digest, in order, with
// the lines already decoded. The threads are joined before the call returns.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "session/content_digest.h"
#include "transcript/message.h"

namespace quillmar::session::eventlog::detail {

struct LineDecodeJob {
  // One message each.
  std::span<const std::string_view> Lines;
  // Lines before this one are decoded only to learn whether they decode;
  // the messages of the others go to Messages, in order.
  size_t Kept = 0;
  // As long as Lines less Kept, each element a fresh (default) message.
  std::span<transcript::Message> Messages;
  // When set, receives the kept messages in order, up to the first kept
  // line that does not decode.
  TranscriptHasher* Hasher = nullptr;
};

// Decodes the job's lines. Returns the index of the first line that does
// not decode (the number of lines when all do); fails only with ctx's
// error.
[[nodiscard]] base::Result<size_t> DecodeLines(const base::Context& ctx, const LineDecodeJob& job);

}  // namespace quillmar::session::eventlog::detail
