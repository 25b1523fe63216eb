#include "netclient/stream_dialer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/context.h"
#include "http/net_errors.h"
#include "testing/net/loopback_peers.h"
#include "testing/temp_dir.h"

namespace quillmar::netclient {
namespace {

using namespace std::chrono_literals;
using testing::net::EchoServer;
using testing::net::FakeConnectProxy;
using testing::net::ProxyCredentials;
using testing::net::ProxyProcess;

urlutil::Url U(const std::string& text) {
  base::Result<urlutil::Url> url = urlutil::Parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : urlutil::Url{};
}

std::string Loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// Reads until want bytes arrived (or the connection ends / times out).
std::string ReadSome(http::Conn& conn, size_t want) {
  conn.SetDeadline(std::chrono::steady_clock::now() + 5s);
  std::string got;
  char buffer[256];
  while (got.size() < want) {
    base::Result<size_t> n = conn.Read(buffer);
    if (!n || *n == 0) break;
    got.append(buffer, *n);
  }
  return got;
}

// Sends a line over the connection and expects it echoed.
void ExpectEcho(http::Conn& conn, const std::string& greeting = "") {
  if (!greeting.empty()) {
    EXPECT_EQ(ReadSome(conn, greeting.size()), greeting);
  }
  ASSERT_TRUE(conn.Write("ping through the tunnel\n"));
  EXPECT_EQ(ReadSome(conn, 24), "ping through the tunnel\n");
}

TEST(DialViaTest, Direct) {
  EchoServer echo("hello\n");
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), std::nullopt, "tcp", Loopback(echo.Port()));
  ASSERT_TRUE(conn) << conn.error().Message();
  ExpectEcho(**conn, "hello\n");
}

// Dials through a real proxy program started by the test; the test skips
// only when the program is not installed.
class RealProxyTest : public ::testing::Test {
 protected:
  explicit RealProxyTest(std::string program) : program_(std::move(program)) {}
  void SetUp() override {
    if (!testing::net::ProgramInstalled(program_)) {
      GTEST_SKIP() << testing::net::MissingProgramMessage(program_);
    }
  }
  std::string program_;
  quillmar::testing::TempDir dir_;
  EchoServer echo_{"SSH-2.0-greeting\r\n"};
};

class TinyproxyTest : public RealProxyTest {
 protected:
  TinyproxyTest() : RealProxyTest("tinyproxy") {}
};

class MicrosocksTest : public RealProxyTest {
 protected:
  MicrosocksTest() : RealProxyTest("microsocks") {}
};

TEST_F(TinyproxyTest, ConnectWithCredentials) {
  std::unique_ptr<ProxyProcess> proxy =
      ProxyProcess::Tinyproxy(dir_, ProxyCredentials{"alice", "s3cret-pw"});
  ASSERT_TRUE(proxy) << "tinyproxy did not start";
  std::string base = "http://alice:s3cret-pw@127.0.0.1:" + std::to_string(proxy->Port());
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), U(base), "tcp", Loopback(echo_.Port()));
  ASSERT_TRUE(conn) << conn.error().Message() << "\n" << proxy->Log();
  // The target speaks first: its greeting must reach the first reads.
  ExpectEcho(**conn, "SSH-2.0-greeting\r\n");
}

TEST_F(TinyproxyTest, RefusalShowsStatusButNoPassword) {
  std::unique_ptr<ProxyProcess> proxy =
      ProxyProcess::Tinyproxy(dir_, ProxyCredentials{"alice", "s3cret-pw"});
  ASSERT_TRUE(proxy) << "tinyproxy did not start";
  struct Case {
    const char* Name;
    std::string ProxyUrl;
  };
  std::string port = std::to_string(proxy->Port());
  const Case cases[] = {
      {"wrong password", "http://alice:wrong-pw-123@127.0.0.1:" + port},
      {"no credentials", "http://127.0.0.1:" + port},
  };
  for (const Case& c : cases) {
    base::Result<std::unique_ptr<http::Conn>> conn =
        DialVia(base::Background(), U(c.ProxyUrl), "tcp", Loopback(echo_.Port()));
    ASSERT_FALSE(conn) << c.Name;
    std::string text = conn.error().Message();
    std::string prefix = "netclient: proxy CONNECT to " + Loopback(echo_.Port()) + " failed: 40";
    EXPECT_TRUE(text.starts_with(prefix)) << c.Name << ": " << text;
    EXPECT_EQ(text.find("wrong-pw-123"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

TEST_F(TinyproxyTest, HttpsProxyWithCredentials) {
  std::unique_ptr<ProxyProcess> proxy =
      ProxyProcess::Tinyproxy(dir_, ProxyCredentials{"alice", "s3cret-pw"});
  ASSERT_TRUE(proxy) << "tinyproxy did not start";
  testing::net::TestCertificate cert = testing::net::MakeTestCertificate(dir_);
  testing::net::TlsFront front(cert, proxy->Port());
  std::string port = std::to_string(front.Port());
  http::DialOptions trusted{.ProxyCaFile = cert.CertPemPath};

  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), U("https://alice:s3cret-pw@127.0.0.1:" + port), "tcp",
              Loopback(echo_.Port()), trusted);
  ASSERT_TRUE(conn) << conn.error().Message() << "\n" << proxy->Log();
  ExpectEcho(**conn, "SSH-2.0-greeting\r\n");
  conn->reset();  // the TLS front relays one connection at a time

  base::Result<std::unique_ptr<http::Conn>> refused =
      DialVia(base::Background(), U("https://alice:wrong-pw-123@127.0.0.1:" + port), "tcp",
              Loopback(echo_.Port()), trusted);
  ASSERT_FALSE(refused);
  std::string text = refused.error().Message();
  EXPECT_TRUE(
      text.starts_with("netclient: proxy CONNECT to " + Loopback(echo_.Port()) + " failed: 40"))
      << text;
  EXPECT_EQ(text.find("wrong-pw-123"), std::string::npos) << text;
}

TEST_F(MicrosocksTest, WithAuthentication) {
  std::unique_ptr<ProxyProcess> proxy =
      ProxyProcess::Microsocks(dir_, ProxyCredentials{"bob", "sock-pw"});
  ASSERT_TRUE(proxy) << "microsocks did not start";
  std::string port = std::to_string(proxy->Port());
  for (const char* scheme : {"socks5", "socks5h"}) {
    base::Result<std::unique_ptr<http::Conn>> conn =
        DialVia(base::Background(), U(std::string(scheme) + "://bob:sock-pw@127.0.0.1:" + port),
                "tcp", Loopback(echo_.Port()));
    ASSERT_TRUE(conn) << scheme << ": " << conn.error().Message() << "\n" << proxy->Log();
    ExpectEcho(**conn, "SSH-2.0-greeting\r\n");
  }
  base::Result<std::unique_ptr<http::Conn>> refused =
      DialVia(base::Background(), U("socks5://bob:bad-sock-pw@127.0.0.1:" + port), "tcp",
              Loopback(echo_.Port()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().find("bad-sock-pw"), std::string::npos)
      << refused.error().Message();
}

TEST_F(MicrosocksTest, ResolvesTheTargetName) {
  std::unique_ptr<ProxyProcess> proxy = ProxyProcess::Microsocks(dir_, std::nullopt);
  ASSERT_TRUE(proxy) << "microsocks did not start";
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), U("socks5://127.0.0.1:" + std::to_string(proxy->Port())), "tcp",
              "localhost:" + std::to_string(echo_.Port()));
  ASSERT_TRUE(conn) << conn.error().Message() << "\n" << proxy->Log();
  ExpectEcho(**conn, "SSH-2.0-greeting\r\n");
}

TEST(FakeProxyTest, BytesAfterTheReplyHeadReachTheFirstRead) {
  FakeConnectProxy proxy(
      {.Reply = "HTTP/1.1 200 Connection established\r\nX-A: b\r\n\r\nSSH-2.0-early\r\n"});
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), U("http://u:p%40ss@127.0.0.1:" + std::to_string(proxy.Port())),
              "tcp", "target.example:22");
  ASSERT_TRUE(conn) << conn.error().Message();
  ExpectEcho(**conn, "SSH-2.0-early\r\n");
  std::string head = proxy.RequestHead();
  EXPECT_TRUE(head.starts_with("CONNECT target.example:22 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nHost: target.example:22\r\n"), std::string::npos) << head;
  // "u:p@ss" in Basic form.
  EXPECT_NE(head.find("\r\nProxy-Authorization: Basic dTpwQHNz\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nAuthorization:"), std::string::npos) << head;
}

TEST(FakeProxyTest, NonSuccessReplyFailsWithItsStatus) {
  FakeConnectProxy proxy({.Reply = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Content-Length: 0\r\n\r\n"});
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), U("http://127.0.0.1:" + std::to_string(proxy.Port())), "tcp",
              "t.example:443");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(),
            "netclient: proxy CONNECT to t.example:443 failed: 407 Proxy Authentication Required");
}

TEST(FakeProxyTest, HttpsProxy) {
  quillmar::testing::TempDir dir;
  testing::net::TestCertificate cert = testing::net::MakeTestCertificate(dir);
  FakeConnectProxy proxy({.Reply = "HTTP/1.1 200 OK\r\n\r\nearly bytes\n", .Tls = cert});
  std::string url = "https://127.0.0.1:" + std::to_string(proxy.Port());

  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), U(url), "tcp", "t.example:22", {.ProxyCaFile = cert.CertPemPath});
  ASSERT_TRUE(conn) << conn.error().Message();
  ExpectEcho(**conn, "early bytes\n");
  conn->reset();  // the fake proxy serves one connection at a time

  // Without the test authority the proxy's certificate is not trusted.
  base::Result<std::unique_ptr<http::Conn>> untrusted =
      DialVia(base::Background(), U(url), "tcp", "t.example:22");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Message().starts_with(
      "netclient: TLS handshake to https proxy 127.0.0.1:" + std::to_string(proxy.Port()) + ": "))
      << untrusted.error().Message();
}

TEST(FakeProxyTest, CancelledDialReturnsPromptly) {
  FakeConnectProxy proxy({.Silent = true});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto started = std::chrono::steady_clock::now();
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(ctx, U("http://127.0.0.1:" + std::to_string(proxy.Port())), "tcp", "t.example:22");
  canceller.join();
  ASSERT_FALSE(conn);
  EXPECT_TRUE(base::Is(conn.error(), base::kErrCanceled)) << conn.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(FakeProxyTest, DeadlineBoundsTheExchange) {
  FakeConnectProxy proxy({.Silent = true});
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(ctx, U("http://127.0.0.1:" + std::to_string(proxy.Port())), "tcp", "t.example:22");
  cancel();
  ASSERT_FALSE(conn);
  std::string text = conn.error().Message();
  EXPECT_TRUE(base::Is(conn.error(), base::kErrDeadlineExceeded) ||
              base::Is(conn.error(), http::kErrIoTimeout))
      << text;
}

TEST(DialViaTest, RefusesBadTargetsAndSchemesBeforeConnecting) {
  struct Case {
    const char* Name;
    std::string Proxy;
    std::string Network;
    std::string Address;
    std::string Want;
  };
  const Case cases[] = {
      {"header injection", "http://127.0.0.1:9", "tcp", "evil.example:22\r\nX-Injected: 1",
       "netclient: invalid dial address \"evil.example:22\\r\\nX-Injected: 1\""},
      {"line feed in host", "http://127.0.0.1:9", "tcp", "evil\n.example:22",
       "netclient: invalid dial address \"evil\\n.example:22\""},
      {"line break through socks5", "socks5://127.0.0.1:9", "tcp", "evil.example\r\n:22",
       "netclient: invalid dial address \"evil.example\\r\\n:22\""},
      {"line break in the port", "https://127.0.0.1:9", "tcp", "evil.example:22\r\n",
       "netclient: invalid dial address \"evil.example:22\\r\\n\""},
      {"path in host", "", "tcp", "a.example/x:22",
       "netclient: invalid dial address \"a.example/x:22\""},
      {"no port", "", "tcp", "a.example", "netclient: invalid dial address \"a.example\""},
      {"port zero", "", "tcp", "a.example:0", "netclient: invalid dial address \"a.example:0\""},
      {"udp", "", "udp", "a.example:53", "netclient: unsupported network \"udp\""},
      {"ftp proxy", "ftp://127.0.0.1:21", "tcp", "a.example:22",
       "netclient: unsupported proxy scheme \"ftp\" for stream dial"},
  };
  for (const Case& c : cases) {
    std::optional<urlutil::Url> proxy;
    if (!c.Proxy.empty()) proxy = U(c.Proxy);
    base::Result<std::unique_ptr<http::Conn>> conn =
        DialVia(base::Background(), proxy, c.Network, c.Address);
    ASSERT_FALSE(conn) << c.Name;
    EXPECT_EQ(conn.error().Message(), c.Want) << c.Name;
  }
}

TEST(NewStreamDialerTest, CustomProxyCarriesTheTarget) {
  FakeConnectProxy proxy({});
  base::Result<std::unique_ptr<StreamDialer>> dialer =
      NewStreamDialer({.Mode = "custom", .Server = "127.0.0.1", .Port = proxy.Port()});
  ASSERT_TRUE(dialer) << dialer.error().Message();
  base::Result<std::unique_ptr<http::Conn>> conn =
      (*dialer)->DialContext(base::Background(), "tcp", "ssh.example:2222");
  ASSERT_TRUE(conn) << conn.error().Message();
  ExpectEcho(**conn);
  EXPECT_TRUE(proxy.RequestHead().starts_with("CONNECT ssh.example:2222 HTTP/1.1\r\n"));
}

TEST(NewStreamDialerTest, OffAndLocalTargetsAreDirect) {
  EchoServer echo;
  for (const char* mode : {"off", "custom"}) {
    // The custom proxy does not exist: a loopback target never uses it.
    base::Result<std::unique_ptr<StreamDialer>> dialer =
        NewStreamDialer({.Mode = mode, .Server = "127.0.0.1", .Port = 9});
    ASSERT_TRUE(dialer) << mode;
    base::Result<std::unique_ptr<http::Conn>> conn =
        (*dialer)->DialContext(base::Background(), "tcp", Loopback(echo.Port()));
    ASSERT_TRUE(conn) << mode << ": " << conn.error().Message();
    ExpectEcho(**conn);
  }
  base::Result<std::unique_ptr<StreamDialer>> invalid =
      NewStreamDialer({.Mode = "custom", .Type = "ftp"});
  ASSERT_FALSE(invalid);
}

TEST(ConnTest, CloseWakesAWaitingReader) {
  EchoServer echo;
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), std::nullopt, "tcp", Loopback(echo.Port()));
  ASSERT_TRUE(conn);
  http::Conn& c = **conn;
  std::thread closer([&c] {
    std::this_thread::sleep_for(100ms);
    c.Close();
  });
  char buffer[16];
  base::Result<size_t> n = c.Read(buffer);
  closer.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), http::kErrConnClosed));
  EXPECT_FALSE(c.Write("x"));
}

TEST(ConnTest, ReadDeadline) {
  EchoServer echo;
  base::Result<std::unique_ptr<http::Conn>> conn =
      DialVia(base::Background(), std::nullopt, "tcp", Loopback(echo.Port()));
  ASSERT_TRUE(conn);
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + 50ms);
  char buffer[16];
  base::Result<size_t> n = (*conn)->Read(buffer);
  ASSERT_FALSE(n);
  EXPECT_TRUE(base::Is(n.error(), http::kErrIoTimeout));
}

}  // namespace
}  // namespace quillmar::netclient
