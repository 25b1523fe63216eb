// Token accounting of one model call, possibly summed over several HTTP
// attempts.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace quillmar::transcript {

struct Usage {
  bool Unknown = false;  // the vendor reported none; only RequestCount counts
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  int64_t CacheHitTokens = 0;
  int64_t CacheMissTokens = 0;
  int64_t CacheWriteTokens = 0;
  double CacheWriteBilledTokens = 0;  // writes weighted by the cache-write price factor
  int64_t ReasoningTokens = 0;
  std::string FinishReason;
  bool Estimated = false;
  int64_t RequestCount = 0;
  int64_t ContextPromptTokens = 0;  // of the last request only
  int64_t ContextCompletionTokens = 0;
  int64_t ContextReasoningTokens = 0;
  int64_t ContextCacheHitTokens = 0;
  int64_t ContextCacheMissTokens = 0;

  // The fill of the context window: ContextPromptTokens when positive, else
  // PromptTokens.
  int64_t ContextFillTokens() const;
  // The prompt size of the latest request (same rule).
  int64_t LatestPromptTokens() const;

  bool operator==(const Usage&) const = default;
};

// The JSON form: "unknown" (omitted when false), then every other field
// under its own name.
[[nodiscard]] base::Result<std::string> MarshalUsage(const Usage& usage);
[[nodiscard]] base::Result<Usage> UnmarshalUsage(std::string_view json);

}  // namespace quillmar::transcript
