// When a stream fails after the user saw part of it, that partial output
// stays on screen through a local-only transcript entry that never reaches a
// model. It also records which of the streamed tool calls never started, so
// a later recovery can tell the model what was cut.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "session/session.h"
#include "transcript/message.h"

namespace quillmar::agent::stream {

// The "__quillmar_local_only__" tool entry keeping text, reasoning and the
// distinct (id, trimmed name) pairs of calls, with the interrupted-turn facts.
transcript::Message InterruptedDisplayMessage(std::string_view text, std::string_view reasoning,
                                              std::span<const transcript::ToolCall> calls,
                                              bool pending, int64_t work_duration_ms);
// Appends InterruptedDisplayMessage to session.
void RecordInterruptedDisplay(session::Session& session, std::string_view text,
                              std::string_view reasoning,
                              std::span<const transcript::ToolCall> calls, bool pending,
                              int64_t work_duration_ms);

}  // namespace quillmar::agent::stream
