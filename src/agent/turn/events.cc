#include "agent/turn/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/channel.h"
#include "provider/failures.h"

namespace quillmar::agent::turn {

void EmitProtocolRetry(event::Sink* sink, int64_t attempt, bool second_protocol_attempt) {
  if (sink == nullptr) return;
  event::Event ev;
  ev.Kind = event::Kind::kRetrying;
  ev.RetryAttempt = attempt;
  ev.RetryMax = second_protocol_attempt ? 2 : 1;
  ev.RetryScope = "protocol";
  sink->Emit(ev);
}

void EmitStreamAttempt(event::Sink* sink, std::string_view id, std::string_view action,
                       int64_t attempt, std::string_view reason, const base::Error& err) {
  if (sink == nullptr) return;
  event::Event ev;
  ev.Kind = event::Kind::kStreamAttempt;
  ev.StreamAttempt.ID = std::string(id);
  ev.StreamAttempt.Action = std::string(action);
  ev.StreamAttempt.Attempt = attempt;
  ev.StreamAttempt.Max = kStreamAttemptMax;
  ev.StreamAttempt.Reason =
      !reason.empty() || !err ? std::string(reason) : provider::StreamInterruptReason(err);
  sink->Emit(ev);
}

std::string NewStreamAttemptId(int64_t attempt, const base::Clock& clock) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch())
          .count();
  return fmt::format("sa-{}-{}", attempt, nanos);
}

bool WaitWithContext(const base::Context& ctx, const base::Clock& clock, base::Duration d) {
  base::Channel<int> fired(1);
  std::unique_ptr<base::ClockTimer> timer =
      clock.AfterFunc(d, [fired] { (void)fired.TrySend(1); });
  const bool elapsed = fired.Recv(ctx).has_value();
  timer->Stop();
  return elapsed;
}

base::Duration StreamRetryBackoff(int64_t attempt) {
  const int64_t shift = std::min<int64_t>(std::max<int64_t>(attempt - 1, 0), 2);
  return std::chrono::seconds(2LL << shift);
}

bool SleepStreamRetryBackoff(const base::Context& ctx, const base::Clock& clock, int64_t attempt) {
  return WaitWithContext(ctx, clock, StreamRetryBackoff(attempt));
}

}  // namespace quillmar::agent::turn
