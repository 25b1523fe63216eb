#include "netclient/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/context.h"
#include "testing/net/loopback_peers.h"
#include "testing/temp_dir.h"

namespace quillmar::netclient {
namespace {

using testing::net::FakeConnectProxy;
using testing::net::ProxyCredentials;
using testing::net::ProxyProcess;

constexpr const char* kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Status and body of a GET, or "error: <text>".
std::string Get(http::Client& client, const std::string& url) {
  http::Request request;
  request.Method = "GET";
  request.Url = url;
  base::Result<http::Response> response = client.Do(base::Background(), request);
  if (!response) return "error: " + response.error().Message();
  base::Result<std::string> body = http::ReadBody(*response->Body);
  response->Body->Close();
  return std::to_string(response->Status) + " " + (body ? *body : "body error");
}

ProxyChooser Always(const std::string& proxy) {
  base::Result<urlutil::Url> url = urlutil::Parse(proxy);
  EXPECT_TRUE(url) << proxy;
  return [url = *url](const urlutil::Url&) -> base::Result<std::optional<urlutil::Url>> {
    return std::optional<urlutil::Url>(url);
  };
}

TEST(NewHttpClientTest, CustomProxyGetsAbsoluteRequestsWithCredentials) {
  FakeConnectProxy proxy({.Reply = kOkReply});
  base::Result<std::unique_ptr<http::Client>> client = NewHttpClient(
      {},
      {.Mode = "custom", .Url = "http://alice:pa%3Ass@127.0.0.1:" + std::to_string(proxy.Port())});
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(Get(**client, "http://api.vendor.test/v1/models"), "200 hello");
  std::string head = proxy.RequestHead();
  EXPECT_TRUE(head.starts_with("GET http://api.vendor.test/v1/models HTTP/1.1\r\n")) << head;
  // "alice:pa:ss" in Basic form.
  EXPECT_NE(head.find("\r\nProxy-Authorization: Basic YWxpY2U6cGE6c3M=\r\n"), std::string::npos)
      << head;
}

TEST(NewHttpClientTest, InvalidCustomProxy) {
  base::Result<std::unique_ptr<http::Client>> client =
      NewHttpClient({}, {.Mode = "custom", .Type = "ftp", .Server = "p", .Port = 1});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Message(),
            "network proxy type \"ftp\": must be http|https|socks5|socks5h");
}

TEST(NewHttpClientTest, OffIgnoresTheProxyVariables) {
  FakeConnectProxy target({.Reply = kOkReply});
  // A proxy that does not exist: reading the variables would fail the request.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  for (const char* mode : {"off", "custom"}) {
    base::Result<std::unique_ptr<http::Client>> client =
        NewHttpClient({}, {.Mode = mode, .Server = "127.0.0.1", .Port = 9});
    ASSERT_TRUE(client) << mode;
    // Loopback targets are never proxied, so the custom proxy is not used either.
    EXPECT_EQ(Get(**client, "http://127.0.0.1:" + std::to_string(target.Port()) + "/"), "200 hello")
        << mode;
  }
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
}

// Requests through a real proxy program started by the test; the test
// skips only when the program is not installed.
class RealProxyHttpTest : public ::testing::Test {
 protected:
  explicit RealProxyHttpTest(std::string program) : program_(std::move(program)) {}
  void SetUp() override {
    if (!testing::net::ProgramInstalled(program_)) {
      GTEST_SKIP() << testing::net::MissingProgramMessage(program_);
    }
  }
  std::string program_;
  quillmar::testing::TempDir dir_;
  FakeConnectProxy target_{{.Reply = kOkReply}};
  std::string target_url_ = "http://127.0.0.1:" + std::to_string(target_.Port()) + "/x";
};

class TinyproxyHttpTest : public RealProxyHttpTest {
 protected:
  TinyproxyHttpTest() : RealProxyHttpTest("tinyproxy") {}
};

class MicrosocksHttpTest : public RealProxyHttpTest {
 protected:
  MicrosocksHttpTest() : RealProxyHttpTest("microsocks") {}
};

TEST_F(TinyproxyHttpTest, CredentialsAndRefusal) {
  std::unique_ptr<ProxyProcess> proxy =
      ProxyProcess::Tinyproxy(dir_, ProxyCredentials{"alice", "tiny-pw"});
  ASSERT_TRUE(proxy) << "tinyproxy did not start";
  std::string port = std::to_string(proxy->Port());
  http::CurlClient good(TransportWithChooser({}, Always("http://alice:tiny-pw@127.0.0.1:" + port)));
  EXPECT_EQ(Get(good, target_url_), "200 hello") << proxy->Log();

  // A refused tunnel is a failed request whose text holds no password.
  http::CurlClient bad(
      TransportWithChooser({}, Always("http://alice:wrong-tiny-pw@127.0.0.1:" + port)));
  std::string answer = Get(bad, "https://127.0.0.1:" + std::to_string(target_.Port()) + "/");
  EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_EQ(answer.find("tiny-pw"), std::string::npos) << answer;
}

TEST_F(MicrosocksHttpTest, CredentialsAndRefusal) {
  std::unique_ptr<ProxyProcess> proxy =
      ProxyProcess::Microsocks(dir_, ProxyCredentials{"bob", "socks-pw"});
  ASSERT_TRUE(proxy) << "microsocks did not start";
  std::string port = std::to_string(proxy->Port());
  http::CurlClient good(
      TransportWithChooser({}, Always("socks5://bob:socks-pw@127.0.0.1:" + port)));
  EXPECT_EQ(Get(good, target_url_), "200 hello") << proxy->Log();

  http::CurlClient bad(
      TransportWithChooser({}, Always("socks5://bob:wrong-socks-pw@127.0.0.1:" + port)));
  std::string answer = Get(bad, target_url_);
  EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_EQ(answer.find("socks-pw"), std::string::npos) << answer;
}

TEST(TransportTest, LineBreaksInTheTargetNeverReachTheProxy) {
  FakeConnectProxy proxy({});
  http::CurlClient client(
      TransportWithChooser({}, Always("http://127.0.0.1:" + std::to_string(proxy.Port()))));
  for (const char* url : {"https://evil.example\r\nX-Injected: 1/", "http://evil.example/\r\nX: 1",
                          "https://evil.example:443\n/"}) {
    std::string answer = Get(client, url);
    EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  }
  EXPECT_EQ(proxy.RequestHead(), "");
}

// libcurl finds a host in these URLs where ours finds none: no proxy
// choice is made for them, and nothing is sent anywhere.
TEST(TransportTest, UrlsWithoutAHostOfOursAreRefused) {
  FakeConnectProxy proxy({.Reply = kOkReply});
  http::CurlClient client(
      TransportWithChooser({}, Always("http://127.0.0.1:" + std::to_string(proxy.Port()))));
  for (const char* url : {"http:/api.vendor.test/v1", "https:///api.vendor.test/v1"}) {
    std::string answer = Get(client, url);
    EXPECT_NE(answer.find("request URL has no host"), std::string::npos) << url << ": " << answer;
  }
  EXPECT_EQ(proxy.RequestHead(), "");
}

TEST(TransportTest, ChooserFailureFailsTheRequest) {
  ProxyChooser failing = [](const urlutil::Url&) -> base::Result<std::optional<urlutil::Url>> {
    return base::Failf("proxy environment HTTPS_PROXY: invalid proxy address");
  };
  http::CurlClient client(TransportWithChooser({}, failing));
  std::string answer = Get(client, "https://api.vendor.test/");
  EXPECT_NE(answer.find("proxy environment HTTPS_PROXY: invalid proxy address"), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace quillmar::netclient
