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

// Hands chunk to the consumer, or gives up when ctx ends (false).
bool SendChunk(const base::Context& ctx, const base::Channel<transcript::Chunk>& out,
               transcript::Chunk chunk);

// Reads the reply body to its end and sends what it holds; fails with what
// ended the stream (succeeds once ChunkDone was sent). Closes the body on
// every way out.
[[nodiscard]] base::Result<void> ReadStream(const base::Context& ctx, const Settings& settings,
                                            const std::shared_ptr<http::Body>& body,
                                            const base::Channel<transcript::Chunk>& out,
                                            const base::Clock& clock);

// ReadStream, then one ChunkError for a failure (a broken connection as a
// StreamInterruptedError), then closes out.
void StreamOnce(const base::Context& ctx, const Settings& settings,
                const std::shared_ptr<http::Body>& body,
                const base::Channel<transcript::Chunk>& out, const base::Clock& clock);

}  // namespace quillmar::provider::openai::detail
