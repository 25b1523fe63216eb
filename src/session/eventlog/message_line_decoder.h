// A one-pass decoder for the transcript lines of common messages (text,
// reasoning, images, tool calls and their results), used where thousands of
// lines are read at once: replaying the event log of a long session. It
// builds no JSON tree, and it notices whether the line is exactly what the
// message encoder writes, in which case the message's storage form (for the
// content digest) is the line without its "createdAt" member and need not
// be encoded again.
//
// It reads by the message's one field list (transcript/message_json_fields.h),
// so it spells, orders and omits keys as the encoder does, and takes the
// members that are strings, integers, booleans, lists of strings and tool
// calls. It only answers where its answer is certain to be the full
// decoder's: any member it does not read, a null, a repeated key, invalid UTF-8, a
// lone surrogate, a number that is not a plain 64-bit integer, or anything
// malformed makes it decline, and the caller decodes the line with
// transcript::UnmarshalMessage, which also words any error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "transcript/message.h"

namespace quillmar::session::eventlog::detail {

// What the decoder learned about a line beside its message.
struct LineShape {
  // The line is byte for byte the encoder's output for the message.
  bool Canonical = false;
  // Where the line's `,"createdAt":<n>` member lies ([CreatedAtBegin,
  // CreatedAtEnd), empty when absent): a canonical line without it is the
  // message's storage form.
  size_t CreatedAtBegin = 0;
  size_t CreatedAtEnd = 0;
};

// A decoded message with its line's shape (as in LineShape).
struct FastDecodedMessage {
  transcript::Message Message;
  bool Canonical = false;
  size_t CreatedAtBegin = 0;
  size_t CreatedAtEnd = 0;
};

std::optional<FastDecodedMessage> DecodeMessageLine(std::string_view line);

// The same into out, which must be a fresh (default) message; false when
// the decoder declines, leaving out partly filled.
bool DecodeMessageLineInto(std::string_view line, transcript::Message& out, LineShape& shape);

}  // namespace quillmar::session::eventlog::detail
