// The idle limit of a streamed reply, shared by the vendor stream readers: a
// reply that sends no line for the limit is ended by closing its body, which
// fails the reader's pending read; the reader then reports an idle time-out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/context.h"
#include "http/client.h"

namespace quillmar::provider {

// The limit a stream uses when none is configured.
inline constexpr base::Duration kDefaultIdleLimit = std::chrono::minutes(5);

// The configured limit, or kDefaultIdleLimit when it is zero or negative.
base::Duration IdleLimit(base::Duration configured);

// Watches one reply body from construction until Stop. The reader calls
// Activity when a read of the body has brought lines; the limit counts from
// the latest one. A busy stream costs one atomic store per read: the
// clock's timer, when it fires early, re-arms itself for the rest of the
// limit. When ctx ends the body is closed at once (the reader then reports
// the context's error, not a time-out).
class IdleWatchdog {
 public:
  // Arms the limit from now. The clock must outlive the watchdog.
  IdleWatchdog(const base::Context& ctx, std::shared_ptr<http::Body> body, base::Duration limit,
               const base::Clock& clock);
  // Stops the watchdog.
  ~IdleWatchdog();
  IdleWatchdog(const IdleWatchdog&) = delete;
  IdleWatchdog& operator=(const IdleWatchdog&) = delete;

  // Records that lines arrived: the limit counts from now.
  void Activity();
  // Disarms the watchdog; it marks nothing as fired afterwards. Safe to call
  // more than once.
  void Stop();
  // Whether the limit ran out, so that the body was closed for it.
  bool Fired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the clock's timer callbacks
  std::function<bool()> stop_on_done_;
};

}  // namespace quillmar::provider
