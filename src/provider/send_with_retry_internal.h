// The steps of sending with retries that the tests check one by one: the
// backoff schedule, the "Retry-After" hint, the trace id and the bounded
// read of an error body. Internal to the package.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "http/client.h"
#include "http/headers.h"

namespace quillmar::provider::detail {

// The wait before retry n (from 1): a positive hint capped at 60 s, else
// 500 ms doubling per retry, capped at 15 s, plus jitter_ms (0..249).
base::Duration BackoffDelay(int retry, base::Duration hint, int jitter_ms);
// A random jitter in [0, 249] milliseconds.
int BackoffJitterMs();
// The "Retry-After" hint: seconds, or an HTTP-date (IMF-fixdate, RFC 850,
// asctime) relative to now; 0 when empty, past or unparseable.
base::Duration ParseRetryAfter(std::string_view header, base::WallTime now);
// The first non-blank of the headers "trace_id", "trace-id", "x-trace-id".
std::string ResponseTraceId(const http::Headers& headers);
// Reads at most 4,096 bytes of an error body, discards the rest and closes
// it; a 10-second guard on clock closes a body that stalls.
std::string ReadErrorBody(const std::shared_ptr<http::Body>& body, const base::Clock& clock);

}  // namespace quillmar::provider::detail
