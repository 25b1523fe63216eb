#include "provider/send_with_retry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "base/mutex.h"
#include "base/task.h"
#include "base/thread_annotations.h"
#include "http/net_errors.h"
#include "provider/failures.h"
#include "provider/send_with_retry_internal.h"

namespace quillmar::provider {
namespace {

using namespace std::chrono_literals;
using detail::BackoffDelay;
using detail::BackoffJitterMs;
using detail::ParseRetryAfter;
using detail::ResponseTraceId;

// A body that holds a fixed text.
class StringBody : public http::Body {
 public:
  explicit StringBody(std::string text) : text_(std::move(text)) {}
  base::Result<size_t> Read(std::span<char> out) override {
    if (closed_) return base::Fail(http::kErrBodyClosed);
    size_t n = std::min(out.size(), text_.size() - pos_);
    std::copy_n(text_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }
  void Close() override { closed_ = true; }
  bool Closed() const { return closed_; }

 private:
  std::string text_;
  size_t pos_ = 0;
  bool closed_ = false;
};

struct Scripted {
  int Status = 0;  // 0: the transport fails with err
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
  base::Error Err;
};

// An HTTP client that replays scripted outcomes and counts the requests.
class ScriptedClient : public http::Client {
 public:
  explicit ScriptedClient(std::vector<Scripted> script) : script_(script.begin(), script.end()) {}
  base::Result<http::Response> Do(const base::Context&, const http::Request& request) override {
    base::MutexLock lock(mutex_);
    ++calls_;
    requests_.push_back(request);
    if (script_.empty()) return base::Fail(base::New("script exhausted"));
    Scripted next = script_.front();
    if (script_.size() > 1) script_.pop_front();
    if (next.Status == 0) return base::Fail(next.Err);
    http::Response response;
    response.Status = next.Status;
    for (auto& [name, value] : next.Headers) response.Headers.Add(name, value);
    auto body = std::make_shared<StringBody>(next.Body);
    bodies_.push_back(body);
    response.Body = body;
    return response;
  }
  int Calls() {
    base::MutexLock lock(mutex_);
    return calls_;
  }
  std::vector<std::shared_ptr<StringBody>> Bodies() {
    base::MutexLock lock(mutex_);
    return bodies_;
  }

 private:
  base::Mutex mutex_;  // guards everything below
  std::deque<Scripted> script_ GUARDED_BY(mutex_);
  std::vector<http::Request> requests_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<StringBody>> bodies_ GUARDED_BY(mutex_);
  int calls_ GUARDED_BY(mutex_) = 0;
};

RequestBuilder Builder() {
  return [](const base::Context&) -> base::Result<http::Request> {
    http::Request request;
    request.Url = "http://vendor.test/v1/chat/completions";
    request.Body = "{}";
    return request;
  };
}

Scripted Status(int status, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Scripted{status, std::move(body), std::move(headers), {}};
}

// Runs SendWithRetry on a task and advances the fake clock by each wait it
// announces, so the whole retry schedule runs without real sleeping.
struct RetryRun {
  base::Result<http::Response> Result = base::Fail(base::New("not run"));
  std::vector<RetryInfo> Retries;
  base::Duration Waited{};
};

RetryRun SendOnFakeClock(ScriptedClient& client, SendParams params,
                         base::Context ctx = base::Background()) {
  base::FakeClock clock;
  params.Clock = &clock;
  RetryRun run;
  base::Mutex mutex;  // guards run.retries
  ctx = WithRetryNotify(ctx, [&](const RetryInfo& info) {
    base::MutexLock lock(mutex);
    run.Retries.push_back(info);
  });
  std::atomic<bool> finished{false};
  base::Task task = base::Task::Start([&] {
    run.Result = SendWithRetry(ctx, client, Builder(), params);
    finished = true;
  });
  auto start = clock.Monotonic();
  size_t advanced = 0;
  while (true) {
    // Waits until the send ends, or has announced its next retry and armed
    // the timer of that wait.
    while (!finished) {
      bool announced = false;
      {
        base::MutexLock lock(mutex);
        announced = run.Retries.size() > advanced;
      }
      if (announced && clock.PendingTimers() > 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (finished) break;
    base::Duration delay{};
    {
      base::MutexLock lock(mutex);
      delay = run.Retries[advanced++].Delay;
    }
    clock.Advance(delay);
  }
  task.Join();
  run.Waited = clock.Monotonic() - start;
  return run;
}

SendParams Params() {
  SendParams params;
  params.Provider = "acme";
  params.KeyEnv = "ACME_API_KEY";
  params.HasKey = true;
  return params;
}

TEST(SendWithRetryTest, TenServerErrorsThenSuccessMakeElevenAttempts) {
  std::vector<Scripted> script(10, Status(503, "overloaded"));
  script.push_back(Status(200, "ok"));
  ScriptedClient client(script);
  RetryRun run = SendOnFakeClock(client, Params());
  ASSERT_TRUE(run.Result.has_value()) << run.Result.error().Message();
  EXPECT_EQ(run.Result->Status, 200);
  EXPECT_EQ(client.Calls(), 11);
  ASSERT_EQ(run.Retries.size(), 10u);
  // 0.5, 1, 2, 4, 8 s, then 15 s five times, each plus under 250 ms of jitter.
  const base::Duration base_delays[] = {500ms, 1s, 2s, 4s, 8s, 15s, 15s, 15s, 15s, 15s};
  base::Duration total{};
  for (const RetryInfo& info : run.Retries) total += info.Delay;
  EXPECT_EQ(run.Waited, total) << "the waits are exactly the announced delays";
  for (size_t i = 0; i < run.Retries.size(); ++i) {
    EXPECT_EQ(run.Retries[i].Attempt, static_cast<int>(i + 1));
    EXPECT_EQ(run.Retries[i].Max, 10);
    EXPECT_GE(run.Retries[i].Delay, base_delays[i]) << "retry " << i + 1;
    EXPECT_LT(run.Retries[i].Delay, base_delays[i] + 250ms) << "retry " << i + 1;
  }
}

TEST(SendWithRetryTest, ElevenServerErrorsReturnTheLastReply) {
  ScriptedClient client(std::vector<Scripted>(
      11, Status(503, "overloaded", {{"x-trace-id", " abc-1 "}, {"x-should-retry", "true"}})));
  RetryRun run = SendOnFakeClock(client, Params());
  ASSERT_FALSE(run.Result.has_value());
  const auto* api = base::As<ApiError>(run.Result.error());
  ASSERT_NE(api, nullptr) << run.Result.error().Message();
  EXPECT_EQ(api->Status, 503);
  EXPECT_EQ(api->Body, "overloaded");
  EXPECT_EQ(api->TraceId, "abc-1");
  EXPECT_EQ(api->ShouldRetry, "true");
  EXPECT_EQ(client.Calls(), 11);
  EXPECT_EQ(run.Retries.size(), 10u);
  for (const auto& body : client.Bodies()) EXPECT_TRUE(body->Closed());
}

TEST(SendWithRetryTest, ManagedRecoveryMakesOneAttempt) {
  ScriptedClient client({Status(503)});
  RetryRun run = SendOnFakeClock(client, Params(), WithManagedRecovery(base::Background()));
  ASSERT_FALSE(run.Result.has_value());
  EXPECT_NE(base::As<ApiError>(run.Result.error()), nullptr);
  EXPECT_EQ(client.Calls(), 1);
  EXPECT_TRUE(run.Retries.empty());
}

TEST(SendWithRetryTest, RetryAfterHintsShapeTheWait) {
  struct Case {
    const char* Name;
    std::string Header;
    base::Duration Min, Max;
  } cases[] = {
      {"capped at 60 s", "120", 60s, 60s},
      {"seconds", "7", 7s, 7s},
      {"zero falls back", "0", 500ms, 750ms},
      {"past date falls back", "Sun, 06 Nov 1994 08:49:37 GMT", 500ms, 750ms},
      {"garbage falls back", "soon", 500ms, 750ms},
  };
  for (const auto& c : cases) {
    ScriptedClient client({Status(429, "slow down", {{"Retry-After", c.Header}}), Status(200)});
    RetryRun run = SendOnFakeClock(client, Params());
    ASSERT_TRUE(run.Result.has_value()) << c.Name;
    ASSERT_EQ(run.Retries.size(), 1u) << c.Name;
    EXPECT_GE(run.Retries[0].Delay, c.Min) << c.Name;
    EXPECT_LT(run.Retries[0].Delay, c.Max + 1ms) << c.Name;
    const auto* api = base::As<ApiError>(run.Retries[0].Err);
    ASSERT_NE(api, nullptr) << c.Name;
    EXPECT_EQ(api->Status, 429) << c.Name;
  }
}

TEST(SendWithRetryTest, AuthFailuresRetryOnlyForAnAuthedClient) {
  ScriptedClient fresh({Status(401, "bad key"), Status(200)});
  RetryRun first = SendOnFakeClock(fresh, Params());
  ASSERT_FALSE(first.Result.has_value());
  const auto* auth = base::As<AuthError>(first.Result.error());
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->Status, 401);
  EXPECT_EQ(auth->KeyEnv, "ACME_API_KEY");
  EXPECT_TRUE(auth->HasKey);
  EXPECT_EQ(auth->Body, "bad key");
  EXPECT_EQ(fresh.Calls(), 1);

  SendParams authed = Params();
  authed.Authed = true;
  ScriptedClient flaky({Status(401, "one"), Status(403, "two"), Status(401, "three"), Status(200)});
  RetryRun second = SendOnFakeClock(flaky, authed);
  ASSERT_FALSE(second.Result.has_value());
  auth = base::As<AuthError>(second.Result.error());
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->Body, "three");
  EXPECT_EQ(second.Retries.size(), 2u);
  EXPECT_EQ(flaky.Calls(), 3);
}

TEST(SendWithRetryTest, UnsuccessfulRepliesBecomeTypedFailuresAtOnce) {
  struct Case {
    const char* Name;
    Scripted Reply;
    std::function<bool(const base::Error&)> Typed;
  } cases[] = {
      {"quota on a rate limit", Status(429, R"({"error":{"code":"insufficient_quota"}})"),
       [](const base::Error& e) { return base::As<QuotaError>(e) != nullptr; }},
      {"payment required", Status(402),
       [](const base::Error& e) { return base::As<QuotaError>(e) != nullptr; }},
      {"context limit", Status(400, "prompt is too long: 210 tokens > 200 maximum"),
       [](const base::Error& e) { return AsContextLimitError(e) != nullptr; }},
      {"output limit", Status(400, "max_tokens is too large: 650. supports at most 320"),
       [](const base::Error& e) { return AsOutputLimitError(e) != nullptr; }},
      {"replay refused", Status(400, "reasoning_content must be passed back"),
       [](const base::Error& e) { return AsReasoningReplayError(e) != nullptr; }},
      {"204 is no success", Status(204),
       [](const base::Error& e) {
         const auto* api = base::As<ApiError>(e);
         return api != nullptr && api->Status == 204;
       }},
      {"409 is not retried here", Status(409, "conflict"),
       [](const base::Error& e) { return base::As<ApiError>(e) != nullptr; }},
  };
  for (auto& c : cases) {
    ScriptedClient client({c.Reply, Status(200)});
    RetryRun run = SendOnFakeClock(client, Params());
    ASSERT_FALSE(run.Result.has_value()) << c.Name;
    EXPECT_TRUE(c.Typed(run.Result.error())) << c.Name << ": " << run.Result.error().Message();
    EXPECT_EQ(client.Calls(), 1) << c.Name;
  }
}

TEST(SendWithRetryTest, TransportFailuresRetryButCancellationDoesNot) {
  base::Error refused = base::Make<http::NetError>("Post", "http://vendor.test",
                                                   base::OsErrorFrom("connect", "", ECONNREFUSED));
  ScriptedClient flaky({Scripted{0, "", {}, refused}, Status(200)});
  RetryRun run = SendOnFakeClock(flaky, Params());
  ASSERT_TRUE(run.Result.has_value());
  ASSERT_EQ(run.Retries.size(), 1u);
  EXPECT_EQ(run.Retries[0].Err.Message(),
            "acme: request failed: Post \"http://vendor.test\": connect: connection refused");

  base::Error expired =
      base::Make<http::NetError>("Post", "http://vendor.test", base::kErrDeadlineExceeded);
  ScriptedClient late({Scripted{0, "", {}, expired}, Status(200)});
  RetryRun second = SendOnFakeClock(late, Params());
  ASSERT_FALSE(second.Result.has_value());
  EXPECT_TRUE(base::Is(second.Result.error(), base::kErrDeadlineExceeded));
  EXPECT_TRUE(second.Result.error().Message().starts_with("acme: request failed: "));
  EXPECT_EQ(late.Calls(), 1);
}

TEST(SendWithRetryTest, CancellingDuringAWaitReturnsTheContextErrorItself) {
  ScriptedClient client({Status(503), Status(200)});
  base::FakeClock clock;
  SendParams params = Params();
  params.Clock = &clock;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<http::Response> result = base::Fail(base::New("not run"));
  base::Task task =
      base::Task::Start([&] { result = SendWithRetry(ctx, client, Builder(), params); });
  clock.WaitForTimers(1);
  cancel();
  task.Join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), base::kErrCanceled);
  EXPECT_EQ(client.Calls(), 1);
}

TEST(SendWithRetryTest, BuildFailureIsNotRetried) {
  ScriptedClient client({Status(200)});
  SendParams params = Params();
  auto result = SendWithRetry(
      base::Background(), client,
      [](const base::Context&) -> base::Result<http::Request> { return base::Failf("bad tools"); },
      params);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "acme: build request: bad tools");
  EXPECT_EQ(client.Calls(), 0);
}

TEST(SendWithRetryTest, AttemptsAreCountedInTheContext) {
  ScriptedClient client({Status(500), Status(502), Status(200)});
  base::Context ctx = WithRequestAttemptCounter(base::Background());
  RetryRun run = SendOnFakeClock(client, Params(), ctx);
  ASSERT_TRUE(run.Result.has_value());
  EXPECT_EQ(RequestAttemptCount(ctx), 3);
  // A context that already counts keeps counting in the same counter.
  base::Context same = WithRequestAttemptCounter(ctx);
  EXPECT_EQ(RequestAttemptCount(same), 3);
  EXPECT_EQ(RequestAttemptCount(WithIndependentRequestAttemptCounter(ctx)), 0);
  EXPECT_EQ(RequestAttemptCount(base::Background()), 0);

  std::optional<transcript::Usage> usage = UsageWithRequestAttemptCount(ctx, std::nullopt);
  ASSERT_TRUE(usage.has_value());
  EXPECT_TRUE(usage->Unknown);
  EXPECT_EQ(usage->RequestCount, 3);
  EXPECT_FALSE(UsageWithRequestAttemptCount(base::Background(), std::nullopt).has_value());
  transcript::Usage known;
  known.PromptTokens = 5;
  ApplyRequestAttemptCount(ctx, &known);
  EXPECT_EQ(known.RequestCount, 3);
}

TEST(SendWithRetryTest, ErrorBodyKeepsFirst4096BytesAndIsClosed) {
  ScriptedClient client({Status(418, std::string(10000, 'x'))});
  auto result = SendWithRetry(base::Background(), client, Builder(), Params());
  ASSERT_FALSE(result.has_value());
  const auto* api = base::As<ApiError>(result.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Body.size(), 4096u);
  EXPECT_TRUE(client.Bodies().at(0)->Closed());
}

TEST(BackoffDelayTest, DoublesAndCaps) {
  EXPECT_EQ(BackoffDelay(1, {}, 0), 500ms);
  EXPECT_EQ(BackoffDelay(2, {}, 10), 1010ms);
  EXPECT_EQ(BackoffDelay(5, {}, 0), 8s);
  EXPECT_EQ(BackoffDelay(6, {}, 249), 15249ms);
  EXPECT_EQ(BackoffDelay(10, {}, 0), 15s);
  EXPECT_EQ(BackoffDelay(3, 90s, 100), 60s);
  EXPECT_EQ(BackoffDelay(3, 2s, 100), 2s);
  for (int i = 0; i < 200; ++i) {
    int jitter = BackoffJitterMs();
    ASSERT_GE(jitter, 0);
    ASSERT_LE(jitter, 249);
  }
}

TEST(ParseRetryAfterTest, SecondsAndTheThreeDateForms) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  base::WallTime now = std::chrono::system_clock::from_time_t(784111777);
  struct Case {
    const char* Header;
    base::Duration Want;
  } cases[] = {
      {"", 0s},
      {"  ", 0s},
      {"30", 30s},
      {" 5 ", 5s},
      {"0", 0s},
      {"-3", 0s},
      {"1.5", 0s},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60s},
      {"Sunday, 06-Nov-94 08:49:47 GMT", 10s},
      {"Sun Nov  6 08:49:57 1994", 20s},
      {"Sun, 06 Nov 1994 08:49:36 GMT", 0s},
      {"Sun, 31 Nov 1994 08:49:36 GMT", 0s},
      {"Sun, 06 Nov 1994 08:50:37 UTC", 0s},
      {"tomorrow", 0s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.Header, now), c.Want) << '"' << c.Header << '"';
  }
}

// The calendar of the three date forms at its edges: leap days of century
// years, the last day of a short month, the last second of a day and both
// sides of the two-digit year pivot of the RFC 850 form.
TEST(ParseRetryAfterTest, CalendarBoundaries) {
  // 1960-01-01T00:00:00Z, before every date below.
  const base::WallTime now = std::chrono::system_clock::from_time_t(-315'619'200);
  struct Case {
    const char* Header;
    base::Duration Want;  // 0 for a date that does not exist or the clock cannot hold
  } cases[] = {
      {"Tue, 29 Feb 2000 00:00:00 GMT", 1'267'401'600s},
      {"Tue, 30 Feb 2000 00:00:00 GMT", 0s},
      {"Mon, 29 Feb 2100 00:00:00 GMT", 0s},
      {"Sun, 28 Feb 2100 23:59:59 GMT", 4'423'161'599s},
      {"Mon, 01 Mar 2100 00:00:00 GMT", 4'423'161'600s},
      {"Fri, 29 Feb 2200 00:00:00 GMT", 0s},
      {"Sun, 30 Apr 2000 23:59:59 GMT", 1'272'758'399s},
      {"Mon, 31 Apr 2000 00:00:00 GMT", 0s},
      {"Sun, 30 Apr 2000 24:00:00 GMT", 0s},
      {"Sun, 30 Apr 2000 23:60:00 GMT", 0s},
      {"Sun, 30 Apr 2000 23:59:60 GMT", 0s},
      {"Sun, 00 Apr 2000 00:00:00 GMT", 0s},
      {"Tuesday, 29-Feb-00 00:00:00 GMT", 1'267'401'600s},
      {"Monday, 29-Feb-00 00:00:00 GMT", 1'267'401'600s},  // the weekday is not checked
      {"Wednesday, 31-Dec-69 23:59:59 GMT", 315'619'199s},
      {"Tuesday, 01-Jan-69 00:00:00 GMT", 284'083'200s},
      {"Sunday, 01-Jan-68 00:00:00 GMT", 3'408'220'800s},
      {"Tue Feb 29 00:00:00 2000", 1'267'401'600s},
      {"Mon Feb 29 00:00:00 2100", 0s},
      // The last second the clock holds (further from now than a wait can
      // be), one past it, and far beyond.
      {"Fri, 11 Apr 2262 23:47:16 GMT", 8'589'934'592s},
      {"Fri, 11 Apr 2262 23:47:17 GMT", 0s},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 0s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.Header, now), c.Want) << '"' << c.Header << '"';
  }
}

TEST(ResponseTraceIdTest, FirstNonBlankHeader) {
  http::Headers headers;
  headers.Add("Trace_ID", "  ");
  headers.Add("X-Trace-Id", "xyz");
  EXPECT_EQ(ResponseTraceId(headers), "xyz");
  headers.Add("trace-id", " abc ");
  EXPECT_EQ(ResponseTraceId(headers), "abc");
}

}  // namespace
}  // namespace quillmar::provider
