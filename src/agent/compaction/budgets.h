// The token thresholds of context maintenance. Every one derives from the
// effective window, so a window learned from a provider's refusals tightens
// all of them at once. Nothing is cached: callers recompute from the
// current state each time.
#pragma once

#include <cstdint>
#include <optional>

#include "provider/budget_modes.h"

namespace quillmar::agent::compaction {

// What the thresholds are computed from.
struct BudgetInputs {
  int64_t ContextWindow = 0;  // configured; 0 or less: unknown
  double CompactRatio = 0;    // configured; 0 or less: the default
  int64_t LearnedWindow = 0;  // learned from refusals; 0 or less: none
  // The "compaction" module is switched off for an experiment.
  bool CompactionAblated = false;
  provider::ContextWindowMode WindowMode = provider::ContextWindowMode::kUnknown;
};

inline constexpr double kDefaultCompactRatio = 0.8;
inline constexpr double kAblatedCompactRatio = 0.5;
inline constexpr int64_t kHardCeilingMargin = 256;
inline constexpr double kRecentTailRatio = 0.16;
inline constexpr int64_t kMaxSummaryOutputTokens = 8192;
inline constexpr int64_t kSmallWindowSummaryOutputTokens = 512;
inline constexpr int64_t kSummaryPromptMargin = 256;

// The configured window, or the learned one where it is smaller (or the
// only one known).
int64_t EffectiveWindow(const BudgetInputs& in);
// The request size at which compaction starts: 0 when the window is
// unknown, else the window times the ratio, truncated, at least 1.
int64_t CompactTrigger(const BudgetInputs& in);
// The largest input a request may carry: the window less 256, at least 1.
int64_t HardInputCeiling(const BudgetInputs& in);
// The recent tail that folding keeps: 16% of the window, at least 1.
int64_t RecentTailBudget(const BudgetInputs& in);
// The output budget of a summary request, at most 8192.
int64_t SummaryOutputBudget(const BudgetInputs& in);
// The largest prompt a summary request may carry; nothing when there is no
// limit (unknown window, or output that does not share the window). May be
// zero or negative.
std::optional<int64_t> SafeSummaryPromptTokenLimit(const BudgetInputs& in);

}  // namespace quillmar::agent::compaction
