// Continuing a DeepSeek answer cut off by the output limit: the reader task
// itself asks once more, with the partial answer as an assistant prefix, and
// joins both passes into one stream with one summed usage. Internal to the
// package.
#pragma once

#include <cstddef>
#include <optional>

#include "transcript/usage.h"

namespace quillmar::provider::openai::detail {

// Answer or reasoning text the relay keeps for a continuation; a longer
// answer is not continued (the prefix would not be accepted anyway).
inline constexpr size_t kMaxPrefixBytes = 16 * 1024 * 1024;

// Adds next to total (token figures summed, request counts summed or the
// larger kept, finish reason taken from next).
std::optional<transcript::Usage> MergeUsage(const std::optional<transcript::Usage>& total,
                                            const std::optional<transcript::Usage>& next,
                                            bool sum_request_counts);

}  // namespace quillmar::provider::openai::detail
