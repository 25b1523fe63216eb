// SendWithRetry: the one place where a model request goes over HTTP. It
// sends, waits and retries transient failures with exponential back-off, and
// turns every unsuccessful reply into a typed failure. Context values let
// callers count attempts, watch retries and take over retrying themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "http/client.h"
#include "transcript/usage.h"

namespace quillmar::provider {

inline constexpr int kMaxRetries = 10;
inline constexpr int kMaxAuthRetries = 2;
inline constexpr size_t kErrorBodyLimit = 4096;

// A retry about to be made.
struct RetryInfo {
  int Attempt = 0;  // number of the retry, from 1
  int Max = kMaxRetries;
  base::Duration Delay{};
  base::Error Err;  // the failure that caused it
};
using RetryNotify = std::function<void(const RetryInfo&)>;

using RequestBuilder = std::function<base::Result<http::Request>(const base::Context&)>;

// The credential facts and name of the client that sends.
struct SendParams {
  std::string Provider;   // provider name, prefixes failures
  std::string KeyEnv;     // variable that holds the key
  std::string KeySource;  // where the key was found
  bool HasKey = false;    // the client holds a non-empty key
  bool Authed = false;    // the client has succeeded before; only then are 401/403 retried
  const base::Clock* Clock = nullptr;  // waits and hints; the system clock when null
};

// Sends the request built afresh by build for each attempt. Returns a reply
// with status 200 and an unread body (the caller closes it), or a failure:
// a typed failure for an unsuccessful reply, "<provider>: build request: ...",
// "<provider>: request failed: ...", or the context's own error when it
// ends during a wait.
[[nodiscard]] base::Result<http::Response> SendWithRetry(const base::Context& ctx,
                                                         http::Client& client,
                                                         const RequestBuilder& build,
                                                         const SendParams& params);

// True for 408, 429 and 500 to 599.
bool RetryableStatus(int status);

// ---- context values ------------------------------------------------------

// The context itself when it carries an attempt counter, else a child with a
// new counter at 0.
base::Context WithRequestAttemptCounter(const base::Context& ctx);
// A child with a new counter, even when one is present.
base::Context WithIndependentRequestAttemptCounter(const base::Context& ctx);
// A child of ctx that counts into the attempt counter of source (none when
// source carries none): a reader task started under ctx reports the attempts
// of the request it reads.
base::Context WithRequestAttemptCounterOf(const base::Context& ctx, const base::Context& source);
// HTTP attempts counted so far; 0 without a counter.
int64_t RequestAttemptCount(const base::Context& ctx);
// Sets usage->RequestCount to the count when usage exists and the count is positive.
void ApplyRequestAttemptCount(const base::Context& ctx, transcript::Usage* usage);
// A copy of usage with the count applied; without a usage, one holding only
// the count (marked unknown) when the count is positive, else none.
std::optional<transcript::Usage> UsageWithRequestAttemptCount(
    const base::Context& ctx, const std::optional<transcript::Usage>& usage);

// A context carrying notify (ctx itself when notify is empty).
base::Context WithRetryNotify(const base::Context& ctx, RetryNotify notify);
const RetryNotify* RetryNotifyFromContext(const base::Context& ctx);

// Managed recovery: the caller retries itself and SendWithRetry makes exactly one attempt.
base::Context WithManagedRecovery(const base::Context& ctx);
bool ManagedRecovery(const base::Context& ctx);

}  // namespace quillmar::provider
