#include "turnevent/turn_status.h"

#include <algorithm>

#include "base/crypto.h"

namespace quillmar::turnevent {

bool IsTerminalStatus(std::string_view status) {
  return status == kStatusCompleted || status == kStatusFailed || status == kStatusInterrupted ||
         status == kStatusProtocolFailed;
}

base::Result<std::string> NextTurnStatus(std::string_view current, std::string_view target) {
  if (current.empty() || target == current) return std::string(target);
  if (IsTerminalStatus(current)) {
    return base::Fail(base::Errorf("turn is already terminal ({})", current));
  }
  if (current == kStatusCancelling) {
    // Late progress of a turn being cancelled is absorbed until it ends.
    return IsTerminalStatus(target) ? std::string(target) : std::string(current);
  }
  const bool open =
      current == kStatusQueued || current == kStatusInProgress || current == kStatusWaitingUser;
  if (open) {
    const bool allowed = IsTerminalStatus(target) || target == kStatusInProgress ||
                         target == kStatusWaitingUser || target == kStatusCancelling ||
                         (target == kStatusQueued && current == kStatusQueued);
    if (allowed) return std::string(target);
  }
  return base::Fail(base::Errorf("invalid turn status transition {} -> {}", current, target));
}

base::Result<std::string> NewTurnId(base::RandomSource& random) {
  base::Result<std::string> hex = base::RandomHexFrom(random, 16);
  if (!hex) return base::Fail(base::Wrap(std::move(hex).error(), "new turn id"));
  return "turn_" + *hex;
}

void AddSummary(std::vector<TerminalSummary>& summaries, TerminalSummary summary) {
  auto same = std::find_if(summaries.begin(), summaries.end(),
                           [&](const TerminalSummary& s) { return s.TurnId == summary.TurnId; });
  if (same != summaries.end()) {
    *same = std::move(summary);
    return;
  }
  summaries.push_back(std::move(summary));
  if (summaries.size() > kMaxTerminalSummaries) {
    summaries.erase(
        summaries.begin(),
        summaries.begin() + static_cast<long>(summaries.size() - kMaxTerminalSummaries));
  }
}

int64_t SummaryDuration(int64_t started_at, int64_t finished_at) {
  return started_at > 0 && finished_at >= started_at ? finished_at - started_at : 0;
}

}  // namespace quillmar::turnevent
