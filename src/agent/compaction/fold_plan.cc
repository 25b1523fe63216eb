#include "agent/compaction/fold_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/compaction/estimate.h"
#include "agent/compaction/maintenance.h"
#include "agent/projection/pinned_revision.h"
#include "provider/transcript_projection.h"
#include "session/user_message.h"

namespace quillmar::agent::compaction {
namespace {

using transcript::Message;

bool IsTool(const Message& message) { return message.Role == transcript::kRoleTool; }

// The local estimate of each message as a request carries it (origins and
// tool facts left out, local-only messages costing nothing). The provider
// projection changes messages one by one, so the estimate of any suffix is
// the sum of these.
std::vector<int64_t> ProjectedEstimates(const std::vector<Message>& messages) {
  std::vector<int64_t> out(messages.size(), 0);
  for (size_t k = 0; k < messages.size(); ++k) {
    if (messages[k].LocalOnly) continue;
    std::vector<Message> one = {messages[k]};
    transcript::MessageList projected = provider::ProjectMessages(one, false, false);
    out[k] = EstimateMessagesTokens(*projected);
  }
  return out;
}

}  // namespace

double CalibratedTokensPerByte(int64_t prompt_tokens, int64_t compact_chars) {
  if (compact_chars <= 0) return kDefaultTokensPerByte;
  const double x = static_cast<double>(prompt_tokens) / static_cast<double>(compact_chars);
  if (x > 0.05 && x < 2) return x;
  return kDefaultTokensPerByte;
}

int64_t TailBytes(const Message& message) {
  if (message.LocalOnly) return 0;
  auto bytes = static_cast<int64_t>(message.Content.size());
  for (const transcript::ToolCall& call : message.ToolCalls) {
    bytes += static_cast<int64_t>(call.Name.size() + call.Arguments.size());
  }
  return bytes;
}

size_t TailStart(const std::vector<Message>& messages, size_t start, int64_t budget,
                 size_t min_count, double tokens_per_byte) {
  const size_t n = messages.size();
  // The first message after the system prompt is folded only when
  // something follows it to stay as the tail.
  if (n <= start + 1) return std::min(start, n);
  size_t i = n - 1;
  int64_t sum = 0;
  for (; i > start; --i) {
    const auto cost =
        static_cast<int64_t>(static_cast<double>(TailBytes(messages[i])) * tokens_per_byte);
    if (n - i > min_count && sum + cost > budget) break;
    sum += cost;
  }
  size_t j = i + 1;
  // The assistant message that made the calls stays with its results.
  while (j > start && j < n && IsTool(messages[j])) --j;
  return j;
}

FoldRegion PlanCompaction(const std::vector<Message>& messages, const FoldPlanInputs& in,
                          size_t min_fold, bool force) {
  const size_t n = messages.size();
  const size_t start = n > 0 && messages[0].Role == transcript::kRoleSystem ? 1 : 0;
  size_t end = n;
  if (EffectiveWindow(in.Budget) > 0) {
    int64_t budget = RecentTailBudget(in.Budget);
    const std::vector<int64_t> estimates = ProjectedEstimates(messages);
    std::vector<int64_t> suffix(n + 1, 0);  // suffix[k]: estimate of messages k..n-1
    for (size_t k = n; k-- > 0;) suffix[k] = suffix[k + 1] + estimates[k];
    if (force) {
      const int64_t half = suffix[0] / 2;
      if (half > 0 && half < budget) budget = half;
    }
    size_t i = TailStart(messages, start, budget, 0, in.TokensPerByte);
    if (force || !in.StrictAlternatingRoles) {
      // The calibrated walk counts bytes; the local estimate counts
      // characters. Shorten the tail until both agree it fits.
      while (i < n && suffix[i] > budget) {
        ++i;
        while (i < n && IsTool(messages[i])) ++i;
      }
    }
    end = std::max(i, start);
  }
  FoldRegion region{.Start = start, .End = end};
  region.Ok = end >= start && end - start >= min_fold;
  return region;
}

FoldRegion PlanFoldRegion(const std::vector<Message>& messages, const FoldPlanInputs& in,
                          bool force) {
  FoldRegion region = PlanCompaction(messages, in, 2, force);
  if (!region.Ok) region = PlanCompaction(messages, in, 1, force);
  if (!region.Ok) return FoldRegion{};
  if (in.ActiveTurnCreatedAt != 0) {
    for (size_t k = 0; k < messages.size(); ++k) {
      if (messages[k].Role == transcript::kRoleUser &&
          messages[k].CreatedAt == in.ActiveTurnCreatedAt) {
        if (k >= region.Start && k < region.End) region.End = k;
        break;
      }
    }
  }
  region.Ok = region.Start < region.End;
  return region;
}

int64_t LatestSessionContextIndex(const std::vector<Message>& messages,
                                  const std::function<bool(const Message&)>& is_ctx) {
  if (!is_ctx) return -1;
  for (size_t k = messages.size(); k-- > 0;) {
    if (is_ctx(messages[k])) return static_cast<int64_t>(k);
  }
  return -1;
}

FoldPartition PartitionFoldForProjection(const std::vector<Message>& fold, int64_t fold_offset,
                                         int64_t latest_ctx_index,
                                         const std::function<bool(const Message&)>& is_ctx) {
  FoldPartition out;
  for (size_t k = 0; k < fold.size(); ++k) {
    const Message& message = fold[k];
    if (message.LocalOnly || projection::IsPinnedContextRevision(message)) continue;
    if (is_ctx && is_ctx(message)) {
      if (fold_offset + static_cast<int64_t>(k) == latest_ctx_index) out.Kept.push_back(message);
      continue;
    }
    out.Summarized.push_back(message);
    if (session::IsUserAuthoredTurnMessage(message)) ++out.UserSummarized;
  }
  return out;
}

size_t MaximumSafeSummaryPrefixEnd(const std::vector<Message>& messages, size_t start, size_t end,
                                   std::string_view focus, const BudgetInputs& budget,
                                   const SummaryRequestTokens& estimate) {
  if (start >= end || messages.size() < end) return end;
  const std::optional<int64_t> limit = SafeSummaryPromptTokenLimit(budget);
  if (!limit) return end;
  if (*limit < 1) return start;
  auto fits = [&](size_t e) {
    std::vector<Message> fold;
    fold.reserve(e - start);
    for (size_t k = start; k < e; ++k) {
      if (!projection::IsPinnedContextRevision(messages[k])) fold.push_back(messages[k]);
    }
    return estimate(fold, focus) <= *limit;
  };
  if (fits(end)) return end;
  // The estimate grows with the fold, so the largest fitting end is found
  // by bisection.
  size_t lo = start + 1;
  size_t hi = end - 1;
  while (lo <= hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (fits(mid)) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  size_t result = lo - 1;
  while (result > start && IsTool(messages[result])) --result;
  return result;
}

base::Result<void> ValidateSafeSummaryRequest(const std::vector<Message>& fold,
                                              std::string_view focus, const BudgetInputs& budget,
                                              const SummaryRequestTokens& estimate) {
  const std::optional<int64_t> limit = SafeSummaryPromptTokenLimit(budget);
  if (!limit) return {};
  const int64_t tokens = estimate(fold, focus);
  if (*limit <= 0 || *limit < tokens) {
    return base::Fail(base::WrapWithMessage(
        kErrCheckpointCandidateRejected,
        fmt::format("{}: prepared summary request ({} tokens) exceeds safe prompt budget ({})",
                    kErrCheckpointCandidateRejected.Message(), tokens, *limit)));
  }
  return {};
}

}  // namespace quillmar::agent::compaction
