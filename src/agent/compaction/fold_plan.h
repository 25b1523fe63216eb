// Fold planning: which part of the model-visible context a compaction folds
// into a summary. The region [start, end) begins after the system prompt
// and ends before a recent tail that stays verbatim; it never splits a tool
// call from its results, never reaches into the active turn, and is cut
// short where its own summary request would not fit the provider's window.
// Positions index the model-visible message list.
//
// Planning is linear in the length of the list: the tail is measured with
// running sums, never by re-estimating suffixes.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "agent/compaction/budgets.h"
#include "base/result.h"
#include "transcript/message.h"

namespace quillmar::agent::compaction {

inline constexpr double kDefaultTokensPerByte = 0.25;

// The tokens per byte of the last prompt calibration (prompt tokens over
// the bytes they were counted from) when it is plausible (above 0.05 and
// below 2), else the default 0.25.
double CalibratedTokensPerByte(int64_t prompt_tokens, int64_t compact_chars);

// The bytes a message adds to the recent tail: 0 when local-only, else its
// content and the names and arguments of its tool calls.
int64_t TailBytes(const transcript::Message& message);

// Where the recent tail begins: walking back from the end, the first
// message that would push the tail over budget (with more than min_count
// messages already in it) stays out, and a tail never begins with a tool
// result. start itself is never taken into the tail.
size_t TailStart(const std::vector<transcript::Message>& messages, size_t start, int64_t budget,
                 size_t min_count, double tokens_per_byte);

// What planning needs of the agent and its configuration.
struct FoldPlanInputs {
  BudgetInputs Budget;
  double TokensPerByte = kDefaultTokensPerByte;
  // The provider needs strictly alternating roles.
  bool StrictAlternatingRoles = false;
  // Creation time of the active turn's user message; 0 outside a turn.
  int64_t ActiveTurnCreatedAt = 0;
};

struct FoldRegion {
  size_t Start = 0;
  size_t End = 0;
  bool Ok = false;

  bool operator==(const FoldRegion&) const = default;
};

// The region of at least min_fold messages before the recent tail. With
// force the tail is shortened to half the whole list's estimate when that
// is smaller.
FoldRegion PlanCompaction(const std::vector<transcript::Message>& messages,
                          const FoldPlanInputs& in, size_t min_fold, bool force);
// PlanCompaction for two messages, else one, ended before the active
// turn's user message.
FoldRegion PlanFoldRegion(const std::vector<transcript::Message>& messages,
                          const FoldPlanInputs& in, bool force);

// The index of the last session-context message; -1 when none.
int64_t LatestSessionContextIndex(const std::vector<transcript::Message>& messages,
                                  const std::function<bool(const transcript::Message&)>& is_ctx);

// How the messages of a fold go into the projection: summarised, kept
// verbatim (only the newest session-context message of the whole visible
// context), or dropped (local-only messages, pinned-context revisions that
// travel around the projection, and older session-context messages).
struct FoldPartition {
  std::vector<transcript::Message> Kept;
  std::vector<transcript::Message> Summarized;
  int64_t UserKept = 0;
  int64_t UserSummarized = 0;
};
FoldPartition PartitionFoldForProjection(
    const std::vector<transcript::Message>& fold, int64_t fold_offset, int64_t latest_ctx_index,
    const std::function<bool(const transcript::Message&)>& is_ctx);

// The token estimate of the summary request for a fold with a focus (the
// turn loop's request estimate of the summary request).
using SummaryRequestTokens =
    std::function<int64_t(const std::vector<transcript::Message>& fold, std::string_view focus)>;

// The largest end at most end whose fold [start, end), pinned revisions
// left out, still makes a summary request within the safe prompt limit;
// start when nothing fits, end when there is no limit. Never an end that
// leaves a tool result first in the tail.
size_t MaximumSafeSummaryPrefixEnd(const std::vector<transcript::Message>& messages, size_t start,
                                   size_t end, std::string_view focus, const BudgetInputs& budget,
                                   const SummaryRequestTokens& estimate);

// Fails (wrapping kErrCheckpointCandidateRejected) when the summary request
// of fold would exceed the safe prompt limit.
base::Result<void> ValidateSafeSummaryRequest(const std::vector<transcript::Message>& fold,
                                              std::string_view focus, const BudgetInputs& budget,
                                              const SummaryRequestTokens& estimate);

}  // namespace quillmar::agent::compaction
