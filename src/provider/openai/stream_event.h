// One event of a chat-completions stream as the reader uses it, and the two
// ways to decode it: in one pass over the payload text, and from a parsed
// JSON tree, which settles what the first cannot and words the errors.
// Internal to the package.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::provider::openai::detail {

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

  friend bool operator==(const WireUsage&, const WireUsage&) = default;
};

struct DeltaToolCall {
  int64_t Index = 0;
  std::string Id;
  std::string Name;
  std::string Arguments;
  std::string Signature;  // Gemini thought signature, either spelling

  friend bool operator==(const DeltaToolCall&, const DeltaToolCall&) = default;
};

struct StreamEvent {
  bool HasChoice = false;
  std::string FinishReason;
  std::optional<std::string> ReasoningContent;  // present and not null
  std::string Reasoning;
  std::string Content;
  std::vector<DeltaToolCall> ToolCalls;
  std::optional<WireUsage> Usage;
  std::optional<std::string> ErrorMessage;

  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// The event of a parsed payload; fails with the first field of a type the
// record does not take.
[[nodiscard]] base::Result<void> DecodeEvent(const nlohmann::json& v, StreamEvent& event);

// The members of an event a reader does not use (an id, a creation time, a
// model name) come back byte for byte in every event of most streams: the
// run of them before the first member used and the run after the last,
// remembered from one event to the next.
struct SkippedRuns {
  std::string Leading;   // after the opening brace, up to the end of a value
  std::string Trailing;  // after the last member used, to the end of the text
};

// The event straight from the payload text; false (event then undefined)
// unless DecodeEvent would give the same event for it. With runs, a run
// the last event had at the same place is taken in one compare, and runs
// keeps this event's.
bool FastDecodeEvent(std::string_view payload, StreamEvent& event, SkippedRuns* runs = nullptr);

}  // namespace quillmar::provider::openai::detail
