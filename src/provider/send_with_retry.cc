#include "provider/send_with_retry.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <random>

#include "base/sleep.h"
#include "base/text.h"
#include "base/time_format.h"
#include "provider/failures.h"
#include "provider/send_with_retry_internal.h"

namespace quillmar::provider {

using namespace std::chrono_literals;

namespace {

using AttemptCounter = std::shared_ptr<std::atomic<int64_t>>;

const base::ContextKey<AttemptCounter> kAttemptCounterKey;
const base::ContextKey<RetryNotify> kRetryNotifyKey;
const base::ContextKey<bool> kManagedRecoveryKey;

}  // namespace

// ---- context values --------------------------------------------------------

base::Context WithRequestAttemptCounter(const base::Context& ctx) {
  if (ctx.Value(kAttemptCounterKey) != nullptr) return ctx;
  return WithIndependentRequestAttemptCounter(ctx);
}

base::Context WithIndependentRequestAttemptCounter(const base::Context& ctx) {
  return base::WithValue(ctx, kAttemptCounterKey, std::make_shared<std::atomic<int64_t>>(0));
}

base::Context WithRequestAttemptCounterOf(const base::Context& ctx, const base::Context& source) {
  const AttemptCounter* counter = source.Value(kAttemptCounterKey);
  if (counter == nullptr) return ctx;
  return base::WithValue(ctx, kAttemptCounterKey, *counter);
}

int64_t RequestAttemptCount(const base::Context& ctx) {
  const AttemptCounter* counter = ctx.Value(kAttemptCounterKey);
  return counter != nullptr ? (*counter)->load() : 0;
}

void ApplyRequestAttemptCount(const base::Context& ctx, transcript::Usage* usage) {
  if (usage == nullptr) return;
  int64_t count = RequestAttemptCount(ctx);
  if (count > 0) usage->RequestCount = count;
}

std::optional<transcript::Usage> UsageWithRequestAttemptCount(
    const base::Context& ctx, const std::optional<transcript::Usage>& usage) {
  int64_t count = RequestAttemptCount(ctx);
  if (usage) {
    transcript::Usage copy = *usage;
    if (count > 0) copy.RequestCount = count;
    return copy;
  }
  if (count <= 0) return std::nullopt;
  transcript::Usage out;
  out.RequestCount = count;
  out.Unknown = true;
  return out;
}

base::Context WithRetryNotify(const base::Context& ctx, RetryNotify notify) {
  if (!notify) return ctx;
  return base::WithValue(ctx, kRetryNotifyKey, std::move(notify));
}

const RetryNotify* RetryNotifyFromContext(const base::Context& ctx) {
  return ctx.Value(kRetryNotifyKey);
}

base::Context WithManagedRecovery(const base::Context& ctx) {
  return base::WithValue(ctx, kManagedRecoveryKey, true);
}

bool ManagedRecovery(const base::Context& ctx) {
  const bool* flag = ctx.Value(kManagedRecoveryKey);
  return flag != nullptr && *flag;
}

// ---- pieces ------------------------------------------------------------------

bool RetryableStatus(int status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

base::Duration detail::BackoffDelay(int retry, base::Duration hint, int jitter_ms) {
  if (hint > base::Duration::zero()) return std::min<base::Duration>(hint, 60s);
  base::Duration delay = 500ms;
  for (int i = 1; i < retry && delay < 15s; ++i) delay *= 2;
  delay = std::min<base::Duration>(delay, 15s);
  return delay + std::chrono::milliseconds(jitter_ms);
}

int detail::BackoffJitterMs() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 249)(generator);
}

namespace {

constexpr std::string_view kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                          "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the date text; every step fails softly.
struct Cursor {
  std::string_view Text;
  bool Ok = true;

  bool Literal(std::string_view word) {
    if (!Ok || !Text.starts_with(word)) return Ok = false;
    Text.remove_prefix(word.size());
    return true;
  }
  bool OneOf(std::span<const std::string_view> words, int* index) {
    for (size_t i = 0; Ok && i < words.size(); ++i) {
      if (Text.starts_with(words[i])) {
        Text.remove_prefix(words[i].size());
        if (index) *index = static_cast<int>(i);
        return true;
      }
    }
    return Ok = false;
  }
  // Exactly width digits (a leading blank allowed when pad_blank).
  bool Number(int width, int* out, bool pad_blank = false) {
    if (!Ok || Text.size() < static_cast<size_t>(width)) return Ok = false;
    int value = 0;
    for (int i = 0; i < width; ++i) {
      char c = Text[i];
      if (pad_blank && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return Ok = false;
      value = value * 10 + (c - '0');
    }
    Text.remove_prefix(width);
    *out = value;
    return true;
  }
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<base::WallTime> ParseImfFixdate(std::string_view text) {
  Cursor c{text};
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  c.OneOf(kShortDays, nullptr);
  c.Literal(", ");
  c.Number(2, &day);
  c.Literal(" ");
  c.OneOf(kMonths, &month);
  c.Literal(" ");
  c.Number(4, &year);
  c.Literal(" ");
  c.Number(2, &hour);
  c.Literal(":");
  c.Number(2, &minute);
  c.Literal(":");
  c.Number(2, &second);
  c.Literal(" GMT");
  if (!c.Ok || !c.Text.empty()) return std::nullopt;
  return base::UtcFromCivil(year, month + 1, day, hour, minute, second);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<base::WallTime> ParseRfc850(std::string_view text) {
  Cursor c{text};
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  c.OneOf(kLongDays, nullptr);
  c.Literal(", ");
  c.Number(2, &day);
  c.Literal("-");
  c.OneOf(kMonths, &month);
  c.Literal("-");
  c.Number(2, &year);
  c.Literal(" ");
  c.Number(2, &hour);
  c.Literal(":");
  c.Number(2, &minute);
  c.Literal(":");
  c.Number(2, &second);
  c.Literal(" ");
  // The zone is an abbreviation; HTTP dates are always GMT.
  if (!c.Ok || c.Text.empty()) return std::nullopt;
  for (char ch : c.Text) {
    if (ch < 'A' || ch > 'Z') return std::nullopt;
  }
  year += year >= 69 ? 1900 : 2000;
  return base::UtcFromCivil(year, month + 1, day, hour, minute, second);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<base::WallTime> ParseAsctime(std::string_view text) {
  Cursor c{text};
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
  c.OneOf(kShortDays, nullptr);
  c.Literal(" ");
  c.OneOf(kMonths, &month);
  c.Literal(" ");
  c.Number(2, &day, /*pad_blank=*/true);
  c.Literal(" ");
  c.Number(2, &hour);
  c.Literal(":");
  c.Number(2, &minute);
  c.Literal(":");
  c.Number(2, &second);
  c.Literal(" ");
  c.Number(4, &year);
  if (!c.Ok || !c.Text.empty()) return std::nullopt;
  return base::UtcFromCivil(year, month + 1, day, hour, minute, second);
}

}  // namespace

// About 272 years: far beyond any cap a caller applies, and within what a
// nanosecond duration holds, so the arithmetic stays in range.
constexpr int64_t kLongestRetryAfter = int64_t{1} << 33;

base::Duration detail::ParseRetryAfter(std::string_view header, base::WallTime now) {
  std::string_view text = base::TrimSpace(header);
  if (text.empty()) return {};
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
    if (seconds < 0) return {};
    return std::chrono::seconds(std::min<int64_t>(seconds, kLongestRetryAfter));
  }
  std::optional<base::WallTime> when = ParseImfFixdate(text);
  if (!when) when = ParseRfc850(text);
  if (!when) when = ParseAsctime(text);
  if (!when || *when <= now) return {};
  // In whole seconds first: two instants far apart differ by more
  // nanoseconds than the clock's count holds.
  const int64_t whole = (std::chrono::floor<std::chrono::seconds>(*when) -
                         std::chrono::floor<std::chrono::seconds>(now))
                            .count();
  if (whole >= kLongestRetryAfter) return std::chrono::seconds(kLongestRetryAfter);
  return std::chrono::duration_cast<base::Duration>(*when - now);
}

std::string detail::ResponseTraceId(const http::Headers& headers) {
  for (std::string_view name : {"trace_id", "trace-id", "x-trace-id"}) {
    std::string value(base::TrimSpace(headers.Get(name)));
    if (!value.empty()) return value;
  }
  return {};
}

std::string detail::ReadErrorBody(const std::shared_ptr<http::Body>& body,
                                  const base::Clock& clock) {
  std::unique_ptr<base::ClockTimer> guard = clock.AfterFunc(10s, [body] { body->Close(); });
  std::string kept;
  char buffer[4096];
  while (true) {
    base::Result<size_t> n = body->Read(std::span<char>(buffer, sizeof(buffer)));
    if (!n || *n == 0) break;
    size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, kept.size());
    kept.append(buffer, std::min(room, *n));
  }
  guard->Stop();
  body->Close();
  return kept;
}

// ---- sending -------------------------------------------------------------------

namespace {

bool Cancelled(const base::Error& err) {
  return base::Is(err, base::kErrCanceled) || base::Is(err, base::kErrDeadlineExceeded);
}

}  // namespace

base::Result<http::Response> SendWithRetry(const base::Context& ctx, http::Client& client,
                                           const RequestBuilder& build, const SendParams& params) {
  const base::Clock& clock = params.Clock != nullptr ? *params.Clock : base::SystemClock();
  const RetryNotify* notify = RetryNotifyFromContext(ctx);
  const int retry_limit = ManagedRecovery(ctx) ? 0 : kMaxRetries;
  const AttemptCounter* counter = ctx.Value(kAttemptCounterKey);

  base::Error last_failure;
  base::Duration hint{};
  int auth_retries = 0;
  for (int attempt = 0; attempt <= retry_limit; ++attempt) {
    if (attempt > 0) {
      base::Duration delay = detail::BackoffDelay(attempt, hint, detail::BackoffJitterMs());
      if (notify != nullptr && *notify)
        (*notify)(RetryInfo{attempt, kMaxRetries, delay, last_failure});
      if (base::Result<void> slept = base::Sleep(ctx, delay, clock); !slept) {
        return base::Fail(ctx.Err() ? ctx.Err() : slept.error());
      }
    }
    base::Result<http::Request> request = build(ctx);
    if (!request) {
      return base::Fail(base::Wrapf(request.error(), "{}: build request", params.Provider));
    }
    if (counter != nullptr) (*counter)->fetch_add(1);

    base::Result<http::Response> response = client.Do(ctx, *request);
    if (!response) {
      base::Error failure = base::Wrapf(response.error(), "{}: request failed", params.Provider);
      if (Cancelled(response.error())) return base::Fail(failure);
      last_failure = failure;
      hint = {};
      continue;
    }
    if (response->Status == 200) return response;

    std::string body(base::TrimSpace(detail::ReadErrorBody(response->Body, clock)));
    hint = detail::ParseRetryAfter(response->Headers.Get("Retry-After"), clock.Now());
    if (std::optional<QuotaError> quota =
            QuotaErrorFromResponse(params.Provider, response->Status, body)) {
      return base::Fail(base::Make<QuotaError>(std::move(*quota)));
    }
    if (response->Status == 401 || response->Status == 403) {
      AuthError auth;
      auth.Provider = params.Provider;
      auth.KeyEnv = params.KeyEnv;
      auth.KeySource = params.KeySource;
      auth.Status = response->Status;
      auth.HasKey = params.HasKey;
      auth.Body = body;
      base::Error failure = base::Make<AuthError>(std::move(auth));
      if (retry_limit == 0 || !params.Authed || auth_retries >= kMaxAuthRetries) {
        return base::Fail(failure);
      }
      last_failure = failure;
      ++auth_retries;
      continue;
    }
    ApiError api;
    api.RetryAfter = hint;
    api.ShouldRetry = response->Headers.Get("x-should-retry");
    api.Provider = params.Provider;
    api.Status = response->Status;
    api.Body = body;
    api.TraceId = detail::ResponseTraceId(response->Headers);
    base::Error failure = MakeApiError(std::move(api));
    if (RetryableStatus(response->Status)) {
      last_failure = failure;
      continue;
    }
    for (auto parse :
         {&ParseOutputLimitError, &ParseContextLimitError, &ParseReasoningReplayError}) {
      if (base::Error typed = parse(failure)) return base::Fail(typed);
    }
    return base::Fail(failure);
  }
  return base::Fail(last_failure);
}

}  // namespace quillmar::provider
