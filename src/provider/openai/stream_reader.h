// Reading one chat-completions event stream into chunks: reasoning, answer
// text with inline think blocks split out, streamed tool calls assembled by
// index, normalised usage, and a watchdog that ends a stream which stays
// silent for the idle limit. Internal to the package.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "http/client.h"
#include "provider/chunk_batch.h"
#include "provider/openai/settings.h"
#include "provider/openai/stream_event.h"
#include "transcript/chunk.h"
#include "transcript/usage.h"

namespace quillmar::provider::openai::detail {

// Bounds on what a stream may make the reader hold: the argument text of
// all tool calls together, and the number of distinct calls.
inline constexpr size_t kMaxToolArgumentBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxToolCalls = 1024;

transcript::Usage NormaliseUsage(const WireUsage& wire);

// Reads the reply body to its end and queues what it holds, handing the
// chunks over before each read that may wait; fails with what ended the
// stream (succeeds once ChunkDone was queued). Closes the body on every way
// out.
[[nodiscard]] base::Result<void> ReadStream(const base::Context& ctx, const Settings& settings,
                                            const std::shared_ptr<http::Body>& body, ChunkSink& out,
                                            const base::Clock& clock);

// ReadStream, then one ChunkError for a failure (a broken connection as a
// StreamInterruptedError).
void StreamOnce(const base::Context& ctx, const Settings& settings,
                const std::shared_ptr<http::Body>& body, ChunkSink& out, const base::Clock& clock);

}  // namespace quillmar::provider::openai::detail
