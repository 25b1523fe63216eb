#include "billing/balance/fetch.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "http/curl_client.h"

namespace quillmar::billing::balance {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "sk-test-7f3a9c";

// A one-connection-at-a-time HTTP server on 127.0.0.1 that answers every
// request through a handler and remembers the request heads. Every wait is
// bounded so a broken client cannot hang the test.
class LoopbackServer {
 public:
  struct Reply {
    int Status = 200;
    std::string Body;
    std::string ExtraHeaders;  // complete lines, each ending in \r\n
    bool Hang = false;         // keep the connection open without answering
  };
  using Handler = std::function<Reply(const std::string& head)>;

  explicit LoopbackServer(Handler handler)
      : handler_(std::move(handler)), listen_fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_.Get(), 8) != 0 ||
        ::getsockname(listen_fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
  }

  std::string Url(std::string_view path = "/user/balance") const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  int Port() const { return port_; }

  std::vector<std::string> Heads() const {
    base::MutexLock lock(mutex_);
    return heads_;
  }
  // Resolves once a request head has arrived.
  std::shared_future<void> FirstRequest() const { return first_request_future_; }

 private:
  bool WaitReadable(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    while (!stop_) {
      if (!WaitReadable(listen_fd_.Get(), 50ms)) continue;
      const base::UniqueFd accepted(::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!accepted.Valid()) continue;
      const int client = accepted.Get();
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && WaitReadable(client, 5s)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      {
        base::MutexLock lock(mutex_);
        heads_.push_back(head);
      }
      if (!signalled_.exchange(true)) first_request_.set_value();
      const Reply reply = handler_(head);
      if (reply.Hang) {
        // Until the client goes away (readable at end of stream) or the test ends.
        WaitReadable(client, 10s);
      } else {
        const std::string response = fmt::format(
            "HTTP/1.1 {} Status\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
            "Connection: close\r\n{}\r\n{}",
            reply.Status, reply.Body.size(), reply.ExtraHeaders, reply.Body);
        std::size_t sent = 0;
        while (sent < response.size()) {
          const ssize_t n =
              ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;  // the client stopped reading
          sent += static_cast<std::size_t>(n);
        }
      }
    }
  }

  Handler handler_;
  base::UniqueFd listen_fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> signalled_{false};
  std::promise<void> first_request_;
  std::shared_future<void> first_request_future_ = first_request_.get_future().share();
  mutable base::Mutex mutex_;  // guards heads_
  std::vector<std::string> heads_ GUARDED_BY(mutex_);
  std::thread thread_;
};

LoopbackServer::Reply Json(std::string body) { return {.Status = 200, .Body = std::move(body)}; }

const char* const kTwoCurrencies =
    R"({"is_available":true,"balance_infos":[)"
    R"({"currency":"CNY","total_balance":"110.00","granted_balance":"10.00","topped_up_balance":"100.00"},)"
    R"({"currency":"USD","total_balance":"15.50","granted_balance":"0.00","topped_up_balance":"15.50"}]})";

bool HasHeader(const std::string& head, std::string_view line) {
  return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

// A direct client, as netclient builds one for the proxy mode "off".
std::unique_ptr<http::Client> TestClient() { return std::make_unique<http::CurlClient>(); }

TEST(FetchBalanceTest, ReadsTheBalanceWithTheKeyAsBearerToken) {
  LoopbackServer server([](const std::string&) { return Json(kTwoCurrencies); });
  const auto client = TestClient();
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(base::Background(), *client, "  " + server.Url() + " ", kKey);
  ASSERT_TRUE(balance.has_value()) << balance.error().Message();
  ASSERT_TRUE(balance->has_value());
  EXPECT_TRUE((*balance)->Available);
  ASSERT_EQ((*balance)->Infos.size(), 2u);
  EXPECT_EQ((*balance)->Infos[0], (Balance::Info{.Currency = "CNY",
                                                 .TotalBalance = "110.00",
                                                 .GrantedBalance = "10.00",
                                                 .ToppedUpBalance = "100.00"}));
  EXPECT_EQ((*balance)->Infos[1].TotalBalance, "15.50");

  const std::vector<std::string> heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /user/balance HTTP/1.1\r\n")) << heads[0];
  EXPECT_TRUE(HasHeader(heads[0], "Accept: application/json")) << heads[0];
  EXPECT_TRUE(HasHeader(heads[0], "Authorization: Bearer " + std::string(kKey))) << heads[0];
}

TEST(FetchBalanceTest, WithoutKeyNoAuthorization) {
  LoopbackServer server([](const std::string&) { return Json(R"({"is_available":false})"); });
  const auto client = TestClient();
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(base::Background(), *client, server.Url(), "");
  ASSERT_TRUE(balance.has_value()) << balance.error().Message();
  ASSERT_TRUE(balance->has_value());
  EXPECT_FALSE((*balance)->Available);
  EXPECT_TRUE((*balance)->Infos.empty());
  ASSERT_EQ(server.Heads().size(), 1u);
  EXPECT_EQ(server.Heads()[0].find("Authorization"), std::string::npos);
}

TEST(FetchBalanceTest, BlankUrlAsksNothing) {
  const auto client = TestClient();
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(base::Background(), *client, " \t", kKey);
  ASSERT_TRUE(balance.has_value());
  EXPECT_FALSE(balance->has_value());
}

TEST(FetchBalanceTest, FailuresNeverShowTheKey) {
  const std::string key(kKey);
  const std::string long_body =
      R"({"is_available":true,"padding":")" + std::string(70'000, 'x') + R"("})";
  const struct {
    const char* Name;
    LoopbackServer::Reply Reply;
    std::string Message;  // exact, or a prefix when prefix_only
    bool PrefixOnly = false;
  } cases[] = {
      {"unauthorized",
       {.Status = 401, .Body = "unauthorized\n"},
       "balance: status 401: unauthorized"},
      {"server echoes the key",
       {.Status = 403, .Body = " invalid key " + key + " (" + key + ")"},
       "balance: status 403: invalid key [redacted] ([redacted])"},
      {"empty error body", {.Status = 502, .Body = ""}, "balance: status 502: "},
      {"not JSON, echoing the key", Json("token " + key), "balance: decode: ", true},
      {"wrong shape", Json(R"({"balance_infos":{"currency":"CNY"}})"),
       R"(balance: decode: field "balance_infos": want array, got object)"},
      {"wrong field type", Json(R"({"balance_infos":[{"total_balance":110}]})"),
       R"(balance: decode: field "balance_infos": field "total_balance": want string, got number)"},
      {"top level not an object", Json("[]"), "balance: decode: want object, got array"},
      {"answer over 64 KiB is cut", Json(long_body), "balance: decode: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LoopbackServer server([&](const std::string&) { return c.Reply; });
    const auto client = TestClient();
    const base::Result<std::optional<Balance>> balance =
        FetchWithClient(base::Background(), *client, server.Url(), key);
    ASSERT_FALSE(balance.has_value());
    const std::string message = balance.error().Message();
    if (c.PrefixOnly) {
      EXPECT_TRUE(message.starts_with(c.Message)) << message;
    } else {
      EXPECT_EQ(message, c.Message);
    }
    EXPECT_EQ(message.find(key), std::string::npos) << message;
  }
}

TEST(FetchBalanceTest, TransportErrorsNameTheUrlWithoutSecrets) {
  int port = 0;
  {
    // A port that was free a moment ago refuses connections.
    LoopbackServer probe([](const std::string&) { return Json("{}"); });
    port = probe.Port();
  }
  const auto client = TestClient();
  const std::string url = fmt::format("http://user:hunter2@127.0.0.1:{}/user/balance", port);
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(base::Background(), *client, url, kKey);
  ASSERT_FALSE(balance.has_value());
  const std::string message = balance.error().Message();
  EXPECT_TRUE(
      message.starts_with(fmt::format("Get \"http://user:***@127.0.0.1:{}/user/balance\": ", port)))
      << message;
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  EXPECT_EQ(message.find(kKey), std::string::npos) << message;

  const base::Result<std::optional<Balance>> unsupported =
      FetchWithClient(base::Background(), *client, "file:///etc/passwd", kKey);
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_TRUE(unsupported.error().Message().starts_with("Get \"file:///etc/passwd\": "));
}

TEST(FetchBalanceTest, KeyWithLineBreakIsNotSent) {
  LoopbackServer server([](const std::string&) { return Json(kTwoCurrencies); });
  const auto client = TestClient();
  const std::string key = "sk-1\r\nX-Injected: yes";
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(base::Background(), *client, server.Url(), key);
  ASSERT_FALSE(balance.has_value());
  EXPECT_EQ(
      balance.error().Message(),
      fmt::format("Get \"{}\": invalid header field value for \"Authorization\"", server.Url()));
  EXPECT_TRUE(server.Heads().empty());
}

TEST(FetchBalanceTest, RedirectToAnotherHostDropsTheKey) {
  LoopbackServer target([](const std::string&) { return Json(kTwoCurrencies); });
  LoopbackServer origin([&](const std::string&) {
    return LoopbackServer::Reply{.Status = 302,
                                 .ExtraHeaders = "Location: " + target.Url("/moved") + "\r\n"};
  });
  const auto client = TestClient();
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(base::Background(), *client, origin.Url(), kKey);
  ASSERT_TRUE(balance.has_value()) << balance.error().Message();
  ASSERT_TRUE(balance->has_value());
  EXPECT_EQ((*balance)->Infos.size(), 2u);
  ASSERT_EQ(target.Heads().size(), 1u);
  EXPECT_TRUE(target.Heads()[0].starts_with("GET /moved ")) << target.Heads()[0];
  EXPECT_EQ(target.Heads()[0].find(kKey), std::string::npos) << target.Heads()[0];
}

TEST(FetchBalanceTest, DeadlineEndsAHangingRequest) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::Reply{.Hang = true}; });
  const auto client = TestClient();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 200ms);
  const auto start = std::chrono::steady_clock::now();
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(ctx, *client, server.Url(), kKey);
  cancel();
  ASSERT_FALSE(balance.has_value());
  EXPECT_TRUE(base::Is(balance.error(), base::kErrDeadlineExceeded)) << balance.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FetchBalanceTest, CancellationEndsAHangingRequestAtOnce) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::Reply{.Hang = true}; });
  const auto client = TestClient();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<std::chrono::steady_clock::time_point> cancelled_at{};
  std::thread canceller([&, cancel = cancel] {
    if (server.FirstRequest().wait_for(5s) == std::future_status::ready) {
      cancelled_at = std::chrono::steady_clock::now();
      cancel();
    }
  });
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(ctx, *client, server.Url(), kKey);
  canceller.join();
  cancel();
  ASSERT_FALSE(balance.has_value());
  EXPECT_TRUE(base::Is(balance.error(), base::kErrCanceled)) << balance.error().Message();
  EXPECT_EQ(balance.error().Message(), fmt::format("Get \"{}\": context canceled", server.Url()));
  // Promptly, not at the request's twelve-second limit.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at.load(), 2500ms);
}

// A caller's client whose error text carries the key.
class LeakyClient : public http::Client {
 public:
  base::Result<http::Response> Do(const base::Context&, const http::Request& request) override {
    return base::Fail(base::Make<LeakyError>(request.Headers.Fields().back().second));
  }

  struct LeakyError : base::ErrorBase {
    explicit LeakyError(std::string header) : Header(std::move(header)) {}
    std::string Message() const override { return "refused header " + Header; }
    std::string Header;
  };
};

TEST(FetchBalanceTest, ForeignTransportErrorsAreRedactedButKeepTheirCause) {
  LeakyClient client;
  const base::Result<std::optional<Balance>> balance =
      FetchWithClient(base::Background(), client, "http://127.0.0.1:1/user/balance", kKey);
  ASSERT_FALSE(balance.has_value());
  EXPECT_EQ(balance.error().Message(), "refused header Bearer [redacted]");
  EXPECT_NE(base::As<LeakyClient::LeakyError>(balance.error()), nullptr);
}

}  // namespace
}  // namespace quillmar::billing::balance
