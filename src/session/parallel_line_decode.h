// Decoding many transcript lines at once, as a replay of a long event log
// needs: each line goes through the one-pass decoder (the full decoder
// where that declines), with its storage form for the content digest
// prepared on the way, spread over a few threads when there is enough to
// share. The threads are joined before the call returns.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "session/content_digest.h"
#include "transcript/message.h"

namespace quillmar::session::detail {

struct DecodedLine {
  transcript::Message Message;
  bool Ok = false;  // the line decoded
  // The line is the encoder's own output: its storage form is the line
  // without [CutBegin, CutEnd), the "createdAt" member.
  bool Canonical = false;
  size_t CutBegin = 0;
  size_t CutEnd = 0;
  // Otherwise the storage form, when asked for and encodable.
  std::string Form;
  bool FormReady = false;

  // Adds the message (read from line) to hasher by its storage form.
  void FeedHasher(TranscriptHasher& hasher, std::string_view line) const;
};

// Decodes lines[i] into out[i] (which must be as long). A line that does not
// decode leaves Ok false; with forms set each decoded line's storage form is
// made ready too. Fails only with ctx's error.
[[nodiscard]] base::Result<void> DecodeLines(const base::Context& ctx,
                                             std::span<const std::string_view> lines,
                                             std::span<DecodedLine> out, bool forms);

}  // namespace quillmar::session::detail
