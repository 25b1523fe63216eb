#include "provider/curl_http_client.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/task.h"
#include "provider/failures.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/net_errors.h"
#include "provider/send_with_retry.h"

namespace quillmar::provider {
namespace {

using namespace std::chrono_literals;
namespace fv = fakevendor;

class CurlHttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
  }

  HttpRequest Post(std::string path, std::string body = R"({"model":"m","stream":true})") {
    HttpRequest request;
    request.url = server_->BaseURL() + path;
    request.headers.Add("Content-Type", "application/json");
    request.headers.Add("Authorization", "Bearer sk-test");
    request.body = std::move(body);
    return request;
  }

  std::unique_ptr<fv::Server> server_;
  CurlHttpClient client_;
};

TEST_F(CurlHttpClientTest, StreamsAnSseAnswerAndRecordsTheRequest) {
  auto response = client_.Do(base::Background(), Post("/v1/chat/completions"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.Get("content-type"), "text/event-stream");
  auto body = ReadBody(*response->body);
  ASSERT_TRUE(body.has_value()) << body.error().Message();
  EXPECT_NE(body->find("Hello from the fake vendor."), std::string::npos);
  EXPECT_TRUE(body->ends_with("data: [DONE]\n\n"));
  response->body->Close();

  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].body, R"({"model":"m","stream":true})");
  // Only the caller's headers: no form content type, no 100-continue.
  EXPECT_EQ(requests[0].Header("Expect"), "");
  EXPECT_EQ(requests[0].Header("Accept"), "");
}

TEST_F(CurlHttpClientTest, KeepsTheConnectionAlive) {
  for (int i = 0; i < 3; ++i) {
    auto response = client_.Do(base::Background(), Post("/v1/messages", "{}"));
    ASSERT_TRUE(response.has_value());
    ASSERT_TRUE(ReadBody(*response->body).has_value());
    response->body->Close();
  }
  EXPECT_EQ(server_->RequestCount(), 3u);
  EXPECT_EQ(server_->ConnectionCount(), 1u);
}

TEST_F(CurlHttpClientTest, ClosingIdleConnectionsSparesTheOnesInUse) {
  auto complete = [&] {
    auto response = client_.Do(base::Background(), Post("/v1/messages", "{}"));
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    ASSERT_TRUE(ReadBody(*response->body).has_value());
    response->body->Close();
  };
  complete();
  // The second request reuses the pooled connection and is mid-stream when
  // the idle connections are closed: it must finish on that connection.
  server_->Enqueue("/v1/chat/completions",
                   fv::Response::Sse({"data: {\"a\":1}\n\n"}).Stall(300ms).Data("data: [DONE]\n\n"));
  auto streaming = client_.Do(base::Background(), Post("/v1/chat/completions"));
  ASSERT_TRUE(streaming.has_value()) << streaming.error().Message();
  char buffer[64];
  auto first = streaming->body->Read(buffer);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  client_.CloseIdleConnections();
  auto rest = ReadBody(*streaming->body);
  ASSERT_TRUE(rest.has_value()) << rest.error().Message();
  EXPECT_EQ(*rest, "data: [DONE]\n\n");
  streaming->body->Close();
  EXPECT_EQ(server_->ConnectionCount(), 1u);

  // Now the pooled connection is idle: closing it makes the next request dial anew.
  client_.CloseIdleConnections();
  complete();
  EXPECT_EQ(server_->ConnectionCount(), 2u);
  complete();
  EXPECT_EQ(server_->ConnectionCount(), 2u);
  EXPECT_EQ(server_->RequestCount(), 4u);
}

TEST_F(CurlHttpClientTest, BrokenStreamsReadAsTheirCause) {
  struct Case {
    const char* name;
    fv::Response response;
    const char* reason;
  } cases[] = {
      {"torn chunked stream", fv::Response::Sse({"data: {}\n\n"}).Tear(), "premature_eof"},
      {"reset", fv::Response::Sse({"data: {}\n\n"}).Reset(), "connection_reset"},
  };
  for (auto& c : cases) {
    server_->Enqueue("/v1/responses", c.response);
    auto response = client_.Do(base::Background(), Post("/v1/responses"));
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().Message();
    auto body = ReadBody(*response->body);
    ASSERT_FALSE(body.has_value()) << c.name;
    EXPECT_TRUE(IsConnReset(body.error())) << c.name << ": " << body.error().Message();
    EXPECT_EQ(ClassifyStreamInterrupt(body.error()), c.reason) << c.name << ": " << body.error().Message();
  }
}

TEST_F(CurlHttpClientTest, CancellingTheContextEndsAStalledReadAtOnce) {
  server_->Enqueue("/v1/chat/completions", fv::Response::Sse({"data: {\"a\":1}\n\n"}).Stall(30s));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto response = client_.Do(ctx, Post("/v1/chat/completions"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  char buffer[64];
  auto first = response->body->Read(buffer);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(buffer, *first), "data: {\"a\":1}\n\n");
  base::Result<size_t> second = size_t{0};
  base::Task reader = base::Task::Start([&] { second = response->body->Read(buffer); });
  cancel();
  reader.Join();
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(base::Is(second.error(), base::ErrCanceled)) << second.error().Message();
  response->body->Close();
  auto closed = response->body->Read(buffer);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), ErrBodyClosed);
}

TEST_F(CurlHttpClientTest, RefusedConnectionIsANetworkError) {
  uint16_t port = server_->Port();
  server_->Close();
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  auto response = client_.Do(base::Background(), request);
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(base::As<NetError>(response.error()), nullptr);
  EXPECT_TRUE(response.error().Message().starts_with("Post \"http://127.0.0.1:")) << response.error().Message();
  EXPECT_TRUE(IsConnReset(response.error()));
}

TEST_F(CurlHttpClientTest, RedirectsDropCredentialsForAnotherHost) {
  auto other = fv::Server::Start();
  ASSERT_TRUE(other.has_value());
  // Same address, another port: another origin.
  server_->Enqueue("/v1/chat/completions",
                   fv::Response::Json(307, "").Header("Location", (*other)->BaseURL() + "/moved"));
  server_->Enqueue("/v1/messages", fv::Response::Json(307, "").Header("Location", "/v1/chat/completions"));
  CurlHttpClientOptions options;
  options.sensitive_headers = {"x-api-key"};
  CurlHttpClient client(options);
  HttpRequest request = Post("/v1/messages");
  request.headers.Add("x-api-key", "secret");
  auto response = client.Do(base::Background(), request);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  response->body->Close();
  // Same host: the credentials follow; the other host sees none.
  auto first_hop = server_->Requests();
  ASSERT_EQ(first_hop.size(), 2u);
  EXPECT_EQ(first_hop[1].Header("Authorization"), "Bearer sk-test");
  auto moved = (*other)->Requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].path, "/moved");
  EXPECT_EQ(moved[0].method, "POST");
  EXPECT_EQ(moved[0].body, R"({"model":"m","stream":true})");
  EXPECT_EQ(moved[0].Header("Authorization"), "");
  EXPECT_EQ(moved[0].Header("x-api-key"), "");

  // A client that stops at the first redirect hands it back.
  server_->Enqueue("/v1/messages", fv::Response::Json(302, "").Header("Location", "/elsewhere"));
  options.follow_redirects = false;
  CurlHttpClient stopping(options);
  auto redirect = stopping.Do(base::Background(), Post("/v1/messages"));
  ASSERT_TRUE(redirect.has_value());
  EXPECT_EQ(redirect->status, 302);
}

TEST_F(CurlHttpClientTest, SendWithRetryOverTheWire) {
  server_->Enqueue("/v1/chat/completions",
                   fv::Response::Json(503, fv::OpenAIErrorJSON("busy", "server_error"))
                       .Header("Retry-After", "3")
                       .Header("x-trace-id", "tr-1"));
  server_->Enqueue("/v1/chat/completions",
                   fv::Response::Json(400, fv::OpenAIErrorJSON(
                                               "This model's maximum context length is 100 tokens. "
                                               "However, you requested 120 tokens (90 in the "
                                               "messages, 30 in the completion).",
                                               "invalid_request_error")));
  base::FakeClock clock;
  SendParams params;
  params.provider = "fake";
  params.clock = &clock;
  std::mutex mutex;  // guards retries
  std::vector<RetryInfo> retries;
  base::Context ctx = WithRetryNotify(WithRequestAttemptCounter(base::Background()),
                                      [&](const RetryInfo& info) {
                                        std::lock_guard lock(mutex);
                                        retries.push_back(info);
                                      });
  auto announced = [&] {
    std::lock_guard lock(mutex);
    return !retries.empty();
  };
  base::Result<HttpResponse> result = base::Fail(base::New("not run"));
  base::Task task = base::Task::Start([&] {
    result = SendWithRetry(ctx, client_, [&](const base::Context&) -> base::Result<HttpRequest> {
      return Post("/v1/chat/completions");
    }, params);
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
  const auto* api = base::As<APIError>(retries[0].Err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->TraceID, "tr-1");
  EXPECT_EQ(RequestAttemptCount(ctx), 2);
  EXPECT_EQ(server_->RequestCount(), 2u);
}

}  // namespace
}  // namespace quillmar::provider
