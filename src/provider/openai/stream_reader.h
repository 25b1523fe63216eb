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
#include "transcript/chunk.h"
#include "transcript/usage.h"

namespace quillmar::provider::openai::detail {

// Bounds on what a stream may make the reader hold: the argument text of
// all tool calls together, and the number of distinct calls.
inline constexpr size_t kMaxToolArgumentBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxToolCalls = 1024;

// Figures of a vendor usage record; 0 for absent ones.
struct WireUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t PromptCacheHitTokens = 0;
  int64_t PromptCacheMissTokens = 0;
  int64_t CacheCreationInputTokens = 0;
  int64_t CacheReadInputTokens = 0;
  int64_t CachedTokens = 0;     // "prompt_tokens_details"."cached_tokens"
  int64_t ReasoningTokens = 0;  // "completion_tokens_details"."reasoning_tokens"
};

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
