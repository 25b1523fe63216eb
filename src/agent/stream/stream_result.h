// One streamed model response, as the sampling attempt that asked for it
// receives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/stream/reasoning_stream_meta.h"
#include "base/error.h"
#include "transcript/message.h"
#include "transcript/usage.h"

namespace quillmar::agent::stream {

struct StreamResult {
  // The concatenated text deltas; after interception, the intercepted text.
  std::string Text;
  // The reasoning to store: the raw reasoning, or the PostLLMCall hook's
  // rewrite when the provider does not need the raw one back.
  std::string Reasoning;
  // Replay metadata; after interception Signature is the intercepted one.
  ReasoningStreamMeta Meta;
  // The completed tool calls, in arrival order.
  std::vector<transcript::ToolCall> Calls;
  // Responses-protocol output items kept for replay.
  std::vector<transcript::RawJson> ResponsesItems;
  // The vendor's own web searches, merged by id.
  std::vector<transcript::ServerSearchCall> ServerSearch;
  // The vendor's usage with the request attempt count applied; an estimate
  // when the stream was cut.
  std::optional<transcript::Usage> Usage;
  // The stream ended with a StreamInterruptedError.
  bool Interrupted = false;
  // A tool-call chunk arrived (reported on failed results only).
  bool SawToolDelta = false;
  // The tool calls shown while streaming, one entry per call id.
  std::vector<transcript::ToolCall> StreamedCalls;
  // The largest argument size seen, in bytes.
  int64_t MaxArgChars = 0;
  // The failure; none on success.
  base::Error Err;
};

}  // namespace quillmar::agent::stream
