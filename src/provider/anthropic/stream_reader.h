// The reader task of one accepted Messages stream: turns the event stream
// into chunks on the caller's channel (text, reasoning with signatures, tool
// calls from their argument fragments, server-side searches, usage) under an
// idle watchdog, and ends with usage and done, one error, or nothing when
// the caller's context ended. The channel is closed in every case.
#pragma once

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "http/client.h"
#include "provider/anthropic/client.h"
#include "transcript/chunk.h"

namespace quillmar::provider::anthropic {

// Tool-call argument progress is reported once per this many bytes.
inline constexpr size_t kArgsProgressStep = 2048;
// Bounds on what a stream may make the reader hold: the argument text of all
// tool calls and searches together, the reasoning of open thinking blocks
// with their signatures, and the number of calls. A stream that goes past
// one fails; nothing is cut off quietly.
inline constexpr size_t kMaxToolArgumentBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxThinkingBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxToolCalls = 1024;

// Reads response's body into out until the stream ends, then closes out and
// the body.
void ReadStream(const Settings& settings, const base::Context& ctx, http::Response response,
                base::Channel<transcript::Chunk> out, const base::Clock& clock);

}  // namespace quillmar::provider::anthropic
