#include "http/curl_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/task.h"
#include "base/text.h"
#include "http/curl_client_internal.h"
#include "http/dial.h"
#include "http/net_errors.h"
#include "provider/fakevendor/server.h"
#include "testing/net/loopback_peers.h"
#include "urlutil/url.h"

namespace quillmar::http {
namespace {

using namespace std::chrono_literals;
namespace fv = provider::fakevendor;

class CurlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
  }

  Request Post(std::string path, std::string body = R"({"model":"m","stream":true})") {
    Request request;
    request.Url = server_->BaseUrl() + path;
    request.Headers.Add("Content-Type", "application/json");
    request.Headers.Add("Authorization", "Bearer sk-test");
    request.Body = std::move(body);
    return request;
  }

  std::unique_ptr<fv::Server> server_;
  CurlClient client_;
};

TEST_F(CurlClientTest, StreamsAnSseAnswerAndRecordsTheRequest) {
  auto response = client_.Do(base::Background(), Post("/v1/chat/completions"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(response->Headers.Get("content-type"), "text/event-stream");
  auto body = ReadBody(*response->Body);
  ASSERT_TRUE(body.has_value()) << body.error().Message();
  EXPECT_NE(body->find("Hello from the fake vendor."), std::string::npos);
  EXPECT_TRUE(body->ends_with("data: [DONE]\n\n"));
  response->Body->Close();

  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].Path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].Body, R"({"model":"m","stream":true})");
  // Only the caller's headers: no form content type, no 100-continue.
  EXPECT_EQ(requests[0].Header("Expect"), "");
  EXPECT_EQ(requests[0].Header("Accept"), "");
}

TEST_F(CurlClientTest, KeepsTheConnectionAlive) {
  for (int i = 0; i < 3; ++i) {
    auto response = client_.Do(base::Background(), Post("/v1/messages", "{}"));
    ASSERT_TRUE(response.has_value());
    ASSERT_TRUE(ReadBody(*response->Body).has_value());
    response->Body->Close();
  }
  EXPECT_EQ(server_->RequestCount(), 3u);
  EXPECT_EQ(server_->ConnectionCount(), 1u);
}

TEST_F(CurlClientTest, ClosingIdleConnectionsSparesTheOnesInUse) {
  auto complete = [&] {
    auto response = client_.Do(base::Background(), Post("/v1/messages", "{}"));
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    ASSERT_TRUE(ReadBody(*response->Body).has_value());
    response->Body->Close();
  };
  complete();
  // The second request reuses the pooled connection and is mid-stream when
  // the idle connections are closed: it must finish on that connection.
  server_->Enqueue(
      "/v1/chat/completions",
      fv::Response::Sse({"data: {\"a\":1}\n\n"}).Stall(300ms).Data("data: [DONE]\n\n"));
  auto streaming = client_.Do(base::Background(), Post("/v1/chat/completions"));
  ASSERT_TRUE(streaming.has_value()) << streaming.error().Message();
  char buffer[64];
  auto first = streaming->Body->Read(buffer);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  client_.CloseIdleConnections();
  auto rest = ReadBody(*streaming->Body);
  ASSERT_TRUE(rest.has_value()) << rest.error().Message();
  EXPECT_EQ(*rest, "data: [DONE]\n\n");
  streaming->Body->Close();
  EXPECT_EQ(server_->ConnectionCount(), 1u);

  // Now the pooled connection is idle: closing it makes the next request dial anew.
  client_.CloseIdleConnections();
  complete();
  EXPECT_EQ(server_->ConnectionCount(), 2u);
  complete();
  EXPECT_EQ(server_->ConnectionCount(), 2u);
  EXPECT_EQ(server_->RequestCount(), 4u);
}

// A reader that takes a large body in small pieces, falling a little behind
// all the time, never makes the body hold more than a bounded amount: the
// transfer waits for the reader instead of buffering ahead of it.
TEST_F(CurlClientTest, ASlowReaderKeepsTheBodyBounded) {
  constexpr size_t kPart = 1024 * 1024;
  constexpr size_t kParts = 40;
  constexpr size_t kBound = 1024 * 1024;
  fv::Response reply;
  for (size_t i = 0; i < kParts; ++i)
    reply.Data(std::string(kPart, static_cast<char>('a' + i % 26)));
  server_->Enqueue("/big", std::move(reply));
  auto response = client_.Do(base::Background(), Post("/big"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  size_t total = 0;
  size_t most_held = 0;
  char buffer[1000];
  for (size_t reads = 0;; ++reads) {
    auto n = response->Body->Read(buffer);
    ASSERT_TRUE(n.has_value()) << n.error().Message();
    if (*n == 0) break;
    for (size_t i : {size_t{0}, *n - 1}) {
      char want = static_cast<char>('a' + ((total + i) / kPart) % 26);
      ASSERT_EQ(buffer[i], want) << "byte " << total + i;
    }
    total += *n;
    most_held = std::max(most_held, detail::HeldBodyBytes(*response->Body));
    ASSERT_LE(most_held, kBound) << "after " << total << " bytes";
  }
  EXPECT_EQ(total, kPart * kParts);
  response->Body->Close();
}

TEST_F(CurlClientTest, CancellingTheContextEndsAStalledReadAtOnce) {
  server_->Enqueue("/v1/chat/completions", fv::Response::Sse({"data: {\"a\":1}\n\n"}).Stall(30s));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto response = client_.Do(ctx, Post("/v1/chat/completions"));
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  char buffer[64];
  auto first = response->Body->Read(buffer);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(buffer, *first), "data: {\"a\":1}\n\n");
  base::Result<size_t> second = size_t{0};
  base::Task reader = base::Task::Start([&] { second = response->Body->Read(buffer); });
  cancel();
  reader.Join();
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(base::Is(second.error(), base::kErrCanceled)) << second.error().Message();
  response->Body->Close();
  auto closed = response->Body->Read(buffer);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), kErrBodyClosed);
}

TEST_F(CurlClientTest, RedirectsDropCredentialsForAnotherHost) {
  auto other = fv::Server::Start();
  ASSERT_TRUE(other.has_value());
  // Same address, another port: another origin.
  server_->Enqueue("/v1/chat/completions",
                   fv::Response::Json(307, "").Header("Location", (*other)->BaseUrl() + "/moved"));
  server_->Enqueue("/v1/messages",
                   fv::Response::Json(307, "").Header("Location", "/v1/chat/completions"));
  CurlClientOptions options;
  options.SensitiveHeaders = {"x-api-key"};
  CurlClient client(options);
  Request request = Post("/v1/messages");
  request.Headers.Add("x-api-key", "secret");
  request.Headers.Add("Cookie", "session=s1");
  request.Headers.Add("Proxy-Authorization", "Basic cHJveHk6cHc=");
  auto response = client.Do(base::Background(), request);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  response->Body->Close();
  // Same host: the credentials follow; the other host sees none.
  auto first_hop = server_->Requests();
  ASSERT_EQ(first_hop.size(), 2u);
  EXPECT_EQ(first_hop[1].Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(first_hop[1].Header("Cookie"), "session=s1");
  auto moved = (*other)->Requests();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].Path, "/moved");
  EXPECT_EQ(moved[0].Method, "POST");
  EXPECT_EQ(moved[0].Body, R"({"model":"m","stream":true})");
  for (const char* name : {"Authorization", "x-api-key", "Cookie", "Proxy-Authorization"}) {
    EXPECT_EQ(moved[0].Header(name), "") << name << " followed the redirect to another origin";
  }

  // A client that stops at the first redirect hands it back.
  server_->Enqueue("/v1/messages", fv::Response::Json(302, "").Header("Location", "/elsewhere"));
  options.FollowRedirects = false;
  CurlClient stopping(options);
  auto redirect = stopping.Do(base::Background(), Post("/v1/messages"));
  ASSERT_TRUE(redirect.has_value());
  EXPECT_EQ(redirect->Status, 302);
}

TEST_F(CurlClientTest, RefusesHeaderFieldsThatWouldEndTheirLine) {
  struct Case {
    const char* Name;
    std::string FieldName;
    std::string Value;
  } cases[] = {
      {"line break in the value", "Authorization", "Bearer sk-1\r\nX-Injected: yes"},
      {"bare newline in the value", "x-api-key", "k\nX-Injected: yes"},
      {"NUL in the value", "x-api-key", std::string("k\0X", 3)},
      {"line break in the name", "X-A\r\nX-Injected", "yes"},
      {"colon in the name", "X-A: b\r\nX-C", "d"},
  };
  for (const Case& c : cases) {
    Request request = Post("/v1/messages", "{}");
    request.Headers.Add(c.FieldName, c.Value);
    auto response = client_.Do(base::Background(), request);
    ASSERT_FALSE(response.has_value()) << c.Name;
    EXPECT_NE(base::As<NetError>(response.error()), nullptr) << c.Name;
    EXPECT_EQ(response.error().Message(), "Post " + base::Quote(request.Url) +
                                              ": invalid header field value for " +
                                              base::Quote(c.FieldName))
        << c.Name;
  }
  EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(CurlClientTest, FetchesOnlyHttpAndHttps) {
  Request request;
  request.Method = "GET";
  request.Url = "file:///etc/passwd";
  auto direct = client_.Do(base::Background(), request);
  ASSERT_FALSE(direct.has_value());
  EXPECT_NE(base::As<NetError>(direct.error()), nullptr);
  EXPECT_TRUE(direct.error().Message().starts_with("Get \"file:///etc/passwd\": "))
      << direct.error().Message();

  // Nor does a redirect lead anywhere else.
  server_->Enqueue("/v1/messages",
                   fv::Response::Json(302, "").Header("Location", "file:///etc/passwd"));
  auto redirected = client_.Do(base::Background(), Post("/v1/messages"));
  ASSERT_FALSE(redirected.has_value());
  EXPECT_TRUE(redirected.error().Message().starts_with("Get \"file:///etc/passwd\": "))
      << redirected.error().Message();
}

TEST_F(CurlClientTest, ErrorsShowNoPasswordOfTheUrl) {
  uint16_t port = server_->Port();
  server_->Close();
  Request request = Post("/v1/messages");
  request.Url = "http://user:hunter2@127.0.0.1:" + std::to_string(port) + "/v1/messages";
  auto response = client_.Do(base::Background(), request);
  ASSERT_FALSE(response.has_value());
  std::string message = response.error().Message();
  EXPECT_TRUE(message.starts_with("Post \"http://user:***@127.0.0.1:" + std::to_string(port) +
                                  "/v1/messages\": "))
      << message;
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
}

// The addresses the connect guard approved are the only ones dialled: the
// host name below resolves nowhere, so a lookup of libcurl's own (which a
// rebinding name would answer differently) fails the request.
TEST_F(CurlClientTest, DialsOnlyTheAddressTheConnectGuardApproved) {
  struct Checked {
    std::string Host;
    int Port = 0;
    bool Proxied = true;
  };
  auto checked = std::make_shared<Checked>();
  CurlClientOptions options;
  options.ConnectGuard = [checked](const base::Context&, const std::string& host, int port,
                                   bool proxied) -> base::Result<std::vector<std::string>> {
    *checked = {host, port, proxied};
    return std::vector<std::string>{"127.0.0.1"};
  };
  CurlClient client(options);
  Request request = Post("/v1/chat/completions");
  request.Url = "http://pinned.invalid:" + std::to_string(server_->Port()) + "/v1/chat/completions";
  auto response = client.Do(base::Background(), request);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  response->Body->Close();
  EXPECT_EQ(checked->Host, "pinned.invalid");
  EXPECT_EQ(checked->Port, server_->Port());
  EXPECT_FALSE(checked->Proxied);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

// Sets every spelling of the proxy variables to a proxy that does not exist
// for the life of the value, so that reading them would fail a request.
class DeadProxyVariables {
 public:
  DeadProxyVariables() {
    for (const char* name : kNames) ::setenv(name, "http://127.0.0.1:9", 1);
  }
  ~DeadProxyVariables() {
    for (const char* name : kNames) ::unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
};

// Without a proxy chosen (no chooser, or a chooser that answers direct) the
// connection is direct whatever the process's proxy variables say.
TEST_F(CurlClientTest, WithNoProxyChosenTheProxyVariablesAreIgnored) {
  DeadProxyVariables variables;
  CurlClientOptions direct;
  direct.Proxy = [](const std::string&) -> base::Result<std::string> { return std::string(); };
  struct Case {
    const char* Name;
    CurlClientOptions Options;
  } cases[] = {{"no chooser", {}}, {"chooser answers direct", direct}};
  for (const Case& c : cases) {
    CurlClient client(c.Options);
    auto response = client.Do(base::Background(), Post("/v1/chat/completions"));
    ASSERT_TRUE(response.has_value()) << c.Name << ": " << response.error().Message();
    response->Body->Close();
  }
}

// Through a SOCKS5 proxy the target's name reaches the proxy unresolved under
// both schemes: the name resolves nowhere, so a local lookup would fail first.
TEST(DialTest, SocksProxiesReceiveTheNameNotAnAddress) {
  for (const char* scheme : {"socks5", "socks5h"}) {
    testing::net::FakeSocksProxy proxy;
    base::Result<urlutil::Url> proxy_url =
        urlutil::Parse(std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy.Port()));
    ASSERT_TRUE(proxy_url.has_value());
    auto conn = Dial(base::Background(), *proxy_url, {.Host = "api.vendor.test", .Port = 2222}, {});
    EXPECT_TRUE(conn.has_value()) << scheme << ": " << conn.error().Message();
    EXPECT_EQ(proxy.Target(), "name api.vendor.test:2222") << scheme;
  }
}

}  // namespace
}  // namespace quillmar::http
