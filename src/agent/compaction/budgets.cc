#include "agent/compaction/budgets.h"

#include <algorithm>

namespace quillmar::agent::compaction {
namespace {

// Truncation toward zero of the double product, as every threshold that
// scales the window is defined.
int64_t Scaled(int64_t window, double ratio) {
  return static_cast<int64_t>(static_cast<double>(window) * ratio);
}

}  // namespace

int64_t EffectiveWindow(const BudgetInputs& in) {
  const int64_t configured = in.ContextWindow;
  const int64_t learned = in.LearnedWindow;
  if (learned <= 0) return configured;
  if (configured > 0 && learned >= configured) return configured;
  return learned;
}

int64_t CompactTrigger(const BudgetInputs& in) {
  const int64_t window = EffectiveWindow(in);
  if (window <= 0) return 0;
  double ratio = kDefaultCompactRatio;
  if (in.CompactionAblated) {
    ratio = kAblatedCompactRatio;
  } else if (in.CompactRatio > 0) {
    ratio = in.CompactRatio;
  }
  return std::max<int64_t>(Scaled(window, ratio), 1);
}

int64_t HardInputCeiling(const BudgetInputs& in) {
  const int64_t window = EffectiveWindow(in);
  if (window <= 0) return 0;
  return std::max<int64_t>(window - kHardCeilingMargin, 1);
}

int64_t RecentTailBudget(const BudgetInputs& in) {
  const int64_t window = EffectiveWindow(in);
  if (window <= 0) return 1;
  return std::max<int64_t>(Scaled(window, kRecentTailRatio), 1);
}

int64_t SummaryOutputBudget(const BudgetInputs& in) {
  const int64_t window = EffectiveWindow(in);
  if (in.WindowMode == provider::ContextWindowMode::kIndependent || window <= 0) {
    return kMaxSummaryOutputTokens;
  }
  const int64_t budget = window < 2048 ? kSmallWindowSummaryOutputTokens : window / 4;
  return std::min(budget, kMaxSummaryOutputTokens);
}

std::optional<int64_t> SafeSummaryPromptTokenLimit(const BudgetInputs& in) {
  const int64_t window = EffectiveWindow(in);
  if (window <= 0 || in.WindowMode == provider::ContextWindowMode::kIndependent) {
    return std::nullopt;
  }
  return window - SummaryOutputBudget(in) - kSummaryPromptMargin;
}

}  // namespace quillmar::agent::compaction
