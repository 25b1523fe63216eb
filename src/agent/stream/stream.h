// Streaming one model response: the provider's chunk stream is read until it
// closes, an error chunk arrives or the call's context ends. While the model
// writes, the live events the front ends draw go to the attempt's sink
// (reasoning and text deltas, partial tool calls, the vendor's own web
// searches); afterwards the response passes the "provider.response"
// interceptor, one "message" event is emitted, and the result goes back to
// the sampling attempt, which decides whether to accept, repair or retry it.
// Nothing is stored in the session here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/stream/response_interceptor.h"
#include "agent/stream/stream_result.h"
#include "agent/stream/tool_hooks.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "event/sink.h"
#include "provider/provider.h"
#include "provider/request.h"
#include "transcript/chunk.h"
#include "transcript/usage.h"

namespace quillmar::agent::stream {

// What the agent lends one stream. Only PrepareRequest and OpenStream are
// required; every other member may be left empty.
struct StreamServices {
  // The request to send: a copy of the round's frozen request, or a freshly
  // prepared one. Its error is returned before any event.
  std::function<base::Result<provider::Request>(const base::Context&)> PrepareRequest;
  // Opens the provider's chunk stream for request under ctx (cancelling ctx
  // stops the provider's reader).
  std::function<base::Result<base::Channel<transcript::Chunk>>(const base::Context&,
                                                               const provider::Request&)>
      OpenStream;
  // The provider answering; asked whether it needs the raw reasoning back.
  // May be null.
  const provider::Provider* Provider = nullptr;
  // The agent's reasoning byte limit, already resolved (negative: none).
  int64_t ReasoningByteLimit = kDefaultReasoningByteLimit;
  // Registers the stream's cancel with the published extension runtime, so
  // that draining it cancels the stream; returns the release, run when the
  // stream ends.
  std::function<std::function<void()>(base::CancelFunc cancel)> TrackHostStream;
  // The lifecycle hooks; null: none.
  ToolHooks* Hooks = nullptr;
  // The "provider.response" interceptor; null: the response stands.
  ProviderResponseInterceptor* Interceptor = nullptr;
  // Whether the registry resolves a tool name, without alternatives, to a
  // read-only tool; empty: never.
  std::function<bool(std::string_view name)> ToolReadOnly;
  // Called for every usage chunk: the turn keeps its reasoning tokens as the
  // last reasoning, stores it as the latest request usage and adds its
  // cache hits and misses to the session's counters.
  std::function<void(const transcript::Usage&)> RecordUsage;
  // Paces the tool-progress events; null: the system clock.
  const base::Clock* Clock = nullptr;
};

// The identity of one stream within the turn.
struct StreamAttempt {
  int Step = 1;           // the tool-loop round, from 1 (handed to PostLLMCall)
  std::string AttemptId;  // stamped as AttemptId on every tool event
};

// Streams one response (see the file comment). sink receives the events of
// this attempt (the agent's sink or a deferring one); null drops them.
StreamResult StreamWithFrozen(const base::Context& ctx, const StreamAttempt& attempt,
                              event::Sink* sink, const StreamServices& services);

// The usage of a cut-off stream: usage (or an unknown one) with reason as
// finish reason and its reasoning, completion and total tokens raised to
// estimates from the byte lengths (4 bytes a token, rounded up), marked
// Estimated when raised. None for no usage and nothing streamed.
std::optional<transcript::Usage> BestEffortStreamUsage(
    const std::optional<transcript::Usage>& usage, int64_t text_bytes, int64_t reasoning_bytes,
    std::string_view reason);

// The finish reason given to an estimate of a cut stream.
inline constexpr std::string_view kFinishInterrupted = "interrupted";

}  // namespace quillmar::agent::stream
