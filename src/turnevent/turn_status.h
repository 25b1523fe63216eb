// The legal changes of a turn's status, fresh turn ids and the short list of
// summaries of recently finished turns that the ledger keeps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/result.h"
#include "turnevent/records.h"

namespace quillmar::turnevent {

inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusInProgress = "in_progress";
inline constexpr std::string_view kStatusWaitingUser = "waiting_user";
inline constexpr std::string_view kStatusCancelling = "cancelling";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusInterrupted = "interrupted";
inline constexpr std::string_view kStatusProtocolFailed = "protocol_failed";

inline constexpr size_t kMaxTerminalSummaries = 16;

bool IsTerminalStatus(std::string_view status);

// The status a turn in `current` has after an event that asks for `target`,
// or the reason the change is refused. A cancelling turn absorbs every
// non-terminal target; a turn never goes back to "queued".
[[nodiscard]] base::Result<std::string> NextTurnStatus(std::string_view current,
                                                       std::string_view target);

// "turn_" and 32 lower-case hex digits from the secure random source, or
// the source's error.
[[nodiscard]] base::Result<std::string> NewTurnId(
    base::RandomSource& random = base::SystemRandomSource());

// Keeps a summary: replaces one of the same turn in place, else appends it
// and drops the oldest beyond the newest 16.
void AddSummary(std::vector<TerminalSummary>& summaries, TerminalSummary summary);

// FinishedAt - StartedAt, or 0 when the start is unknown or later.
int64_t SummaryDuration(int64_t started_at, int64_t finished_at);

}  // namespace quillmar::turnevent
