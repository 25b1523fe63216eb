// The small event operations of the tool loop and sampling attempts: retry
// and stream-attempt frames, attempt ids, and the back-off between stream
// retries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "event/sink.h"

namespace quillmar::agent::turn {

// The frames every sampling attempt sends at most this many of.
inline constexpr int64_t kStreamAttemptMax = 4;

// A "retrying" event of protocol recovery: RetryMax 2 for a second protocol
// attempt, else 1.
void EmitProtocolRetry(event::Sink* sink, int64_t attempt, bool second_protocol_attempt);
// A "stream_attempt" event; an empty reason is filled from err's stream
// interrupt reason.
void EmitStreamAttempt(event::Sink* sink, std::string_view id, std::string_view action,
                       int64_t attempt, std::string_view reason, const base::Error& err);
// "sa-<attempt>-<Unix time in nanoseconds>".
std::string NewStreamAttemptId(int64_t attempt, const base::Clock& clock);
// Waits until d passes on clock (true) or ctx ends first (false).
bool WaitWithContext(const base::Context& ctx, const base::Clock& clock, base::Duration d);
// 2 s, 4 s, then 8 s for every later attempt.
base::Duration StreamRetryBackoff(int64_t attempt);
bool SleepStreamRetryBackoff(const base::Context& ctx, const base::Clock& clock, int64_t attempt);

}  // namespace quillmar::agent::turn
