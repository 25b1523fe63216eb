// The provider's failure rules over the real HTTP client: torn and reset
// streams, refused connections and retries as the wire produces them.
#include <gtest/gtest.h>

#include <thread>

#include "base/mutex.h"
#include "base/task.h"
#include "http/curl_client.h"
#include "http/net_errors.h"
#include "provider/failures.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/send_with_retry.h"

namespace quillmar::provider {
namespace {

using namespace std::chrono_literals;
namespace fv = fakevendor;

class HttpFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
  }

  http::Request Post(std::string path, std::string body = R"({"model":"m","stream":true})") {
    http::Request request;
    request.Url = server_->BaseUrl() + path;
    request.Headers.Add("Content-Type", "application/json");
    request.Headers.Add("Authorization", "Bearer sk-test");
    request.Body = std::move(body);
    return request;
  }

  std::unique_ptr<fv::Server> server_;
  http::CurlClient client_;
};

TEST_F(HttpFailuresTest, BrokenStreamsReadAsTheirCause) {
  struct Case {
    const char* Name;
    fv::Response Response;
    const char* Reason;
  } cases[] = {
      {"torn chunked stream", fv::Response::Sse({"data: {}\n\n"}).Tear(), "premature_eof"},
      {"reset", fv::Response::Sse({"data: {}\n\n"}).Reset(), "connection_reset"},
  };
  for (auto& c : cases) {
    server_->Enqueue("/v1/responses", c.Response);
    auto response = client_.Do(base::Background(), Post("/v1/responses"));
    ASSERT_TRUE(response.has_value()) << c.Name << ": " << response.error().Message();
    auto body = http::ReadBody(*response->Body);
    ASSERT_FALSE(body.has_value()) << c.Name;
    EXPECT_TRUE(IsConnReset(body.error())) << c.Name << ": " << body.error().Message();
    EXPECT_EQ(ClassifyStreamInterrupt(body.error()), c.Reason)
        << c.Name << ": " << body.error().Message();
  }
}

TEST_F(HttpFailuresTest, RefusedConnectionIsANetworkError) {
  uint16_t port = server_->Port();
  server_->Close();
  http::Request request;
  request.Url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  auto response = client_.Do(base::Background(), request);
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(base::As<http::NetError>(response.error()), nullptr);
  EXPECT_TRUE(response.error().Message().starts_with("Post \"http://127.0.0.1:"))
      << response.error().Message();
  EXPECT_TRUE(IsConnReset(response.error()));
}

TEST_F(HttpFailuresTest, SendWithRetryOverTheWire) {
  server_->Enqueue("/v1/chat/completions",
                   fv::Response::Json(503, fv::OpenAiErrorJson("busy", "server_error"))
                       .Header("Retry-After", "3")
                       .Header("x-trace-id", "tr-1"));
  server_->Enqueue("/v1/chat/completions",
                   fv::Response::Json(400, fv::OpenAiErrorJson(
                                               "This model's maximum context length is 100 tokens. "
                                               "However, you requested 120 tokens (90 in the "
                                               "messages, 30 in the completion).",
                                               "invalid_request_error")));
  base::FakeClock clock;
  SendParams params;
  params.Provider = "fake";
  params.Clock = &clock;
  base::Mutex mutex;  // guards retries
  std::vector<RetryInfo> retries;
  base::Context ctx =
      WithRetryNotify(WithRequestAttemptCounter(base::Background()), [&](const RetryInfo& info) {
        base::MutexLock lock(mutex);
        retries.push_back(info);
      });
  auto announced = [&] {
    base::MutexLock lock(mutex);
    return !retries.empty();
  };
  base::Result<http::Response> result = base::Fail(base::New("not run"));
  base::Task task = base::Task::Start([&] {
    result = SendWithRetry(
        ctx, client_,
        [&](const base::Context&) -> base::Result<http::Request> {
          return Post("/v1/chat/completions");
        },
        params);
  });
  // The guard timer of the first error body comes and goes; wait for the back-off.
  while (!announced()) std::this_thread::sleep_for(1ms);
  clock.WaitForTimers(1);
  clock.Advance(3s);
  task.Join();
  ASSERT_FALSE(result.has_value());
  const auto* limit = AsContextLimitError(result.error());
  ASSERT_NE(limit, nullptr) << result.error().Message();
  EXPECT_EQ(limit->WindowTokens, 100);
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].Delay, 3s);
  const auto* api = base::As<ApiError>(retries[0].Err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->TraceId, "tr-1");
  EXPECT_EQ(RequestAttemptCount(ctx), 2);
  EXPECT_EQ(server_->RequestCount(), 2u);
}

}  // namespace
}  // namespace quillmar::provider
