// The configured proxy choice against the proxy variables of the process.
// libcurl reads http_proxy, https_proxy, ALL_PROXY and NO_PROXY on its own
// unless told otherwise; each row sets one of them, dials a name that is not
// the local machine (local targets are never proxied, so they would prove
// nothing) and shows which recording proxy, if any, the dial reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/context.h"
#include "netclient/http_client.h"
#include "netclient/stream_dialer.h"
#include "testing/net/loopback_peers.h"

namespace quillmar::netclient {
namespace {

using testing::net::FakeConnectProxy;
using testing::net::FakeSocksProxy;

constexpr const char* kTarget = "api.vendor.test";
constexpr const char* kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

// Sets proxy variables for one row and clears every spelling of them
// before and after, so that no row leaks into the next.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& set) {
    Clear();
    for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyVariables() { Clear(); }

 private:
  static void Clear() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
      unsetenv(name);
    }
  }
};

enum class Reached { kConfigured, kEnvironment, kDirect };

std::string Name(Reached reached) {
  switch (reached) {
    case Reached::kConfigured:
      return "the configured proxy";
    case Reached::kEnvironment:
      return "the proxy of the variables";
    case Reached::kDirect:
      return "no proxy";
  }
  return "?";
}

// What each proxy saw of the dial, as a verdict.
Reached Observe(const std::string& configured_head, const std::string& environment_head) {
  if (!configured_head.empty()) return Reached::kConfigured;
  if (!environment_head.empty()) return Reached::kEnvironment;
  return Reached::kDirect;
}

TEST(ProxyEnvironmentTest, TheConfiguredChoiceWinsOverEveryVariable) {
  // "ENV" in a variable's value stands for the URL of the variables' proxy.
  struct Case {
    const char* Name;
    const char* Mode;
    std::vector<std::pair<std::string, std::string>> Variables;
    const char* Scheme;
    Reached Want;
    std::vector<std::string> DirectHosts = {};
  };
  const std::vector<Case> cases = {
      {"off, http_proxy", "off", {{"http_proxy", "ENV"}}, "http", Reached::kDirect},
      {"off, https_proxy", "off", {{"https_proxy", "ENV"}}, "https", Reached::kDirect},
      {"off, ALL_PROXY", "off", {{"ALL_PROXY", "ENV"}}, "https", Reached::kDirect},
      {"custom, http_proxy", "custom", {{"http_proxy", "ENV"}}, "http", Reached::kConfigured},
      {"custom, https_proxy", "custom", {{"https_proxy", "ENV"}}, "https", Reached::kConfigured},
      {"custom, ALL_PROXY", "custom", {{"ALL_PROXY", "ENV"}}, "http", Reached::kConfigured},
      {"custom, NO_PROXY=* (http)", "custom", {{"NO_PROXY", "*"}}, "http", Reached::kConfigured},
      {"custom, NO_PROXY=* (https)", "custom", {{"NO_PROXY", "*"}}, "https", Reached::kConfigured},
      {"custom, direct host beside every variable",
       "custom",
       {{"http_proxy", "ENV"}, {"https_proxy", "ENV"}, {"ALL_PROXY", "ENV"}},
       "https",
       Reached::kDirect,
       {kTarget}},
      {"env, http_proxy", "env", {{"http_proxy", "ENV"}}, "http", Reached::kEnvironment},
      {"env, https_proxy", "env", {{"https_proxy", "ENV"}}, "https", Reached::kEnvironment},
      {"env, ALL_PROXY is not one of its variables",
       "env",
       {{"ALL_PROXY", "ENV"}},
       "https",
       Reached::kDirect},
      {"env, https_proxy with NO_PROXY=*",
       "env",
       {{"https_proxy", "ENV"}, {"NO_PROXY", "*"}},
       "https",
       Reached::kDirect},
      {"auto, ALL_PROXY", "auto", {{"ALL_PROXY", "ENV"}}, "http", Reached::kDirect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeConnectProxy configured({.Reply = kOkReply});
    FakeConnectProxy environment({.Reply = kOkReply});
    const std::string environment_url = "http://127.0.0.1:" + std::to_string(environment.Port());
    std::vector<std::pair<std::string, std::string>> variables = c.Variables;
    for (auto& [name, value] : variables) {
      if (value == "ENV") value = environment_url;
    }
    ProxyVariables scoped(variables);
    const ProxySpec spec{.Mode = c.Mode,
                         .Server = "127.0.0.1",
                         .Port = configured.Port(),
                         .DirectHosts = c.DirectHosts};

    base::Result<std::unique_ptr<http::Client>> client = NewHttpClient({}, spec);
    ASSERT_TRUE(client) << client.error().Message();
    http::Request request;
    request.Method = "GET";
    request.Url = std::string(c.Scheme) + "://" + kTarget + "/v1/models";
    base::Result<http::Response> response = (*client)->Do(base::Background(), request);
    if (response) response->Body->Close();
    const std::string configured_head = configured.RequestHead();
    const std::string environment_head = environment.RequestHead();
    const Reached got = Observe(configured_head, environment_head);
    EXPECT_EQ(Name(got), Name(c.Want))
        << "configured saw: " << configured_head << "\nvariables' proxy saw: " << environment_head;
    if (got == Reached::kConfigured || got == Reached::kEnvironment) {
      const std::string& head = got == Reached::kConfigured ? configured_head : environment_head;
      const std::string want_line = std::string(c.Scheme) == "https"
                                        ? std::string("CONNECT ") + kTarget + ":443 HTTP/1.1\r\n"
                                        : std::string("GET http://") + kTarget + "/v1/models";
      EXPECT_TRUE(head.starts_with(want_line)) << head;
    }
  }
}

// Raw stream connections (the SSH remote connection) follow the same choice;
// they ask the chooser as an "https" request would.
TEST(ProxyEnvironmentTest, StreamDialsFollowTheConfiguredChoice) {
  struct Case {
    const char* Name;
    const char* Mode;
    std::vector<std::pair<std::string, std::string>> Variables;
    Reached Want;
  };
  const std::vector<Case> cases = {
      {"off, https_proxy", "off", {{"https_proxy", "ENV"}}, Reached::kDirect},
      {"off, ALL_PROXY", "off", {{"ALL_PROXY", "ENV"}}, Reached::kDirect},
      {"custom, https_proxy", "custom", {{"https_proxy", "ENV"}}, Reached::kConfigured},
      {"custom, ALL_PROXY", "custom", {{"ALL_PROXY", "ENV"}}, Reached::kConfigured},
      {"custom, NO_PROXY=*", "custom", {{"NO_PROXY", "*"}}, Reached::kConfigured},
      {"env, https_proxy", "env", {{"https_proxy", "ENV"}}, Reached::kEnvironment},
      {"env, ALL_PROXY", "env", {{"ALL_PROXY", "ENV"}}, Reached::kDirect},
      {"env, https_proxy with NO_PROXY=*",
       "env",
       {{"https_proxy", "ENV"}, {"NO_PROXY", "*"}},
       Reached::kDirect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeConnectProxy configured({});
    FakeConnectProxy environment({});
    const std::string environment_url = "http://127.0.0.1:" + std::to_string(environment.Port());
    std::vector<std::pair<std::string, std::string>> variables = c.Variables;
    for (auto& [name, value] : variables) {
      if (value == "ENV") value = environment_url;
    }
    ProxyVariables scoped(variables);
    base::Result<std::unique_ptr<StreamDialer>> dialer =
        NewStreamDialer({.Mode = c.Mode, .Server = "127.0.0.1", .Port = configured.Port()});
    ASSERT_TRUE(dialer) << dialer.error().Message();
    base::Result<std::unique_ptr<http::Conn>> conn =
        (*dialer)->DialContext(base::Background(), "tcp", std::string(kTarget) + ":22");
    const Reached got = Observe(configured.RequestHead(), environment.RequestHead());
    EXPECT_EQ(Name(got), Name(c.Want));
    if (got != Reached::kDirect) {
      EXPECT_TRUE(conn) << conn.error().Message();
    } else {
      EXPECT_FALSE(conn) << "a direct dial to a name that does not resolve cannot succeed";
    }
  }
}

// Through a SOCKS5 proxy the target's name travels to the proxy unresolved,
// for both schemes: the name used here resolves nowhere, so a local lookup
// would fail before the proxy saw anything.
TEST(ProxyEnvironmentTest, SocksProxiesReceiveTheNameNotAnAddress) {
  for (const char* type : {"socks5", "socks5h"}) {
    SCOPED_TRACE(type);
    {
      FakeSocksProxy proxy;
      base::Result<std::unique_ptr<http::Client>> client = NewHttpClient(
          {}, {.Mode = "custom", .Type = type, .Server = "127.0.0.1", .Port = proxy.Port()});
      ASSERT_TRUE(client) << client.error().Message();
      http::Request request;
      request.Method = "GET";
      request.Url = std::string("https://") + kTarget + "/v1/models";
      base::Result<http::Response> response = (*client)->Do(base::Background(), request);
      if (response) response->Body->Close();
      EXPECT_EQ(proxy.Target(), std::string("name ") + kTarget + ":443");
    }
    {
      FakeSocksProxy proxy;
      base::Result<std::unique_ptr<StreamDialer>> dialer = NewStreamDialer(
          {.Mode = "custom", .Type = type, .Server = "127.0.0.1", .Port = proxy.Port()});
      ASSERT_TRUE(dialer) << dialer.error().Message();
      base::Result<std::unique_ptr<http::Conn>> conn =
          (*dialer)->DialContext(base::Background(), "tcp", std::string(kTarget) + ":2222");
      EXPECT_TRUE(conn) << conn.error().Message();
      EXPECT_EQ(proxy.Target(), std::string("name ") + kTarget + ":2222");
    }
  }
}

}  // namespace
}  // namespace quillmar::netclient
