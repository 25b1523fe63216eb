#include "netclient/proxy_chooser.h"

#include <gtest/gtest.h>

#include <atomic>

#include "netclient/no_proxy.h"

namespace quillmar::netclient {
namespace {

urlutil::Url U(const char* text) {
  base::Result<urlutil::Url> url = urlutil::Parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : urlutil::Url{};
}

// What the chooser answers: a proxy URL, "direct" or "error: <text>".
std::string Ask(const ProxyChooser& chooser, const char* request) {
  base::Result<std::optional<urlutil::Url>> proxy = chooser(U(request));
  if (!proxy) return "error: " + proxy.error().Message();
  return *proxy ? (*proxy)->String() : "direct";
}

SystemProxyLookup NoSystem() { return nullptr; }

TEST(ProxyFuncTest, EnvironmentMode) {
  ProxyEnvironment env{.HttpProxy = "http-proxy:3128",
                       .HttpsProxy = "https://u:pw@secure-proxy:443",
                       .NoProxy = "internal.example, 10.0.0.0/8, .svc:8443"};
  base::Result<std::optional<ProxyChooser>> chooser = ProxyFunc({.Mode = "env"}, env, NoSystem());
  ASSERT_TRUE(chooser && *chooser);
  const std::pair<const char*, const char*> cases[] = {
      {"http://api.example.com/v1", "http://http-proxy:3128"},
      {"https://api.example.com/v1", "https://u:pw@secure-proxy:443"},
      {"ftp://api.example.com/", "direct"},
      {"https://internal.example/", "direct"},
      {"https://a.internal.example/", "direct"},
      {"https://10.1.2.3/", "direct"},
      {"https://11.1.2.3/", "https://u:pw@secure-proxy:443"},
      {"https://a.svc:8443/", "direct"},
      {"https://a.svc/", "https://u:pw@secure-proxy:443"},
      {"http://localhost:11434/", "direct"},
      {"http://127.0.0.1:8080/", "direct"},
      {"http://[::1]:8080/", "direct"},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(Ask(**chooser, request), want) << request;
}

TEST(ProxyFuncTest, InvalidEnvironmentValueFailsItsRequestsWithoutShowingIt) {
  ProxyEnvironment env{.HttpsProxy = "http://u:hunter2@h:bad port"};
  base::Result<std::optional<ProxyChooser>> chooser = ProxyFunc({.Mode = "env"}, env, NoSystem());
  ASSERT_TRUE(chooser && *chooser);
  std::string answer = Ask(**chooser, "https://api.example.com/");
  EXPECT_TRUE(answer.starts_with("error: proxy environment HTTPS_PROXY: invalid proxy address"))
      << answer;
  EXPECT_EQ(answer.find("hunter2"), std::string::npos) << answer;
  EXPECT_EQ(Ask(**chooser, "http://api.example.com/"), "direct");
}

TEST(ProxyFuncTest, CustomModeUsesOneProxyForBothSchemes) {
  base::Result<std::optional<ProxyChooser>> chooser =
      ProxyFunc({.Mode = "custom",
                 .NoProxy = " skip.example ",
                 .Type = "socks5",
                 .Server = "s",
                 .Port = 1080},
                ProxyEnvironment{.HttpProxy = "ignored:1"}, NoSystem());
  ASSERT_TRUE(chooser && *chooser);
  EXPECT_EQ(Ask(**chooser, "http://a.example/"), "socks5://s:1080");
  EXPECT_EQ(Ask(**chooser, "https://a.example/"), "socks5://s:1080");
  EXPECT_EQ(Ask(**chooser, "https://skip.example/"), "direct");
}

TEST(ProxyFuncTest, InvalidCustomProxyFailsAtBuildTime) {
  base::Result<std::optional<ProxyChooser>> chooser =
      ProxyFunc({.Mode = "custom", .Server = "s", .Port = 0}, {}, NoSystem());
  ASSERT_FALSE(chooser);
  EXPECT_EQ(chooser.error().Message(), "network proxy port must be 1..65535");
}

TEST(ProxyFuncTest, OffHasNoChooserAndIgnoresDirectHosts) {
  base::Result<std::optional<ProxyChooser>> chooser = ProxyFunc(
      {.Mode = "off", .DirectHosts = {"x"}}, ProxyEnvironment{.HttpProxy = "p:1"}, NoSystem());
  ASSERT_TRUE(chooser);
  EXPECT_FALSE(*chooser);
}

TEST(ProxyFuncTest, AutoAsksTheSystemOnlyWhenTheEnvironmentGivesNothing) {
  std::atomic<int> system_calls{0};
  SystemProxyLookup system = [&](const urlutil::Url& request) -> std::optional<urlutil::Url> {
    ++system_calls;
    return U("http://system-proxy:8080");
  };
  base::Result<std::optional<ProxyChooser>> chooser =
      ProxyFunc({.Mode = "auto"}, ProxyEnvironment{.HttpsProxy = "env-proxy:1"}, system);
  ASSERT_TRUE(chooser && *chooser);
  EXPECT_EQ(Ask(**chooser, "https://a.example/"), "http://env-proxy:1");
  EXPECT_EQ(system_calls, 0);
  EXPECT_EQ(Ask(**chooser, "http://a.example/"), "http://system-proxy:8080");
  EXPECT_EQ(system_calls, 1);
}

TEST(ProxyFuncTest, DirectHostsMatchNamesAndSubdomains) {
  ProxySpec spec{
      .Mode = "custom", .Url = "http://p:3128", .DirectHosts = {"Corp.Example ", " ", ""}};
  base::Result<std::optional<ProxyChooser>> chooser = ProxyFunc(spec, {}, NoSystem());
  ASSERT_TRUE(chooser && *chooser);
  const std::pair<const char*, const char*> cases[] = {
      {"https://corp.example/", "direct"},
      {"https://api.corp.example/", "direct"},
      {"https://CORP.EXAMPLE:443/", "direct"},
      {"https://notcorp.example/", "http://p:3128"},
      {"https://corp.example.org/", "http://p:3128"},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(Ask(**chooser, request), want) << request;
}

TEST(NoProxyRulesTest, ConventionalEntries) {
  struct Case {
    const char* List;
    const char* Host;
    const char* Port;
    bool UseProxy;
  };
  const Case cases[] = {
      {"", "example.com", "443", true},
      {"*", "example.com", "443", false},
      {"example.com", "example.com", "443", false},
      {"example.com", "www.example.com", "443", false},
      {"example.com", "notexample.com", "443", true},
      {".example.com", "example.com", "443", true},
      {".example.com", "a.example.com", "443", false},
      {"*.example.com", "example.com", "443", true},
      {"*.example.com", "a.example.com", "443", false},
      {"example.com:8080", "example.com", "443", true},
      {"example.com:8080", "example.com", "8080", false},
      {"192.168.0.0/16", "192.168.4.5", "80", false},
      {"192.168.0.0/16", "192.169.4.5", "80", true},
      {"fd00::/8", "fd12::1", "443", false},
      {"10.1.2.3", "10.1.2.3", "443", false},
      {"[2001:db8::1]:443", "2001:db8::1", "443", false},
      {"[2001:db8::1]:443", "2001:db8::1", "80", true},
      {" EXAMPLE.org , ", "Example.ORG", "80", false},
      {":8080", "example.com", "8080", true},
      {"", "localhost", "80", false},
      {"", "127.0.0.2", "80", false},
      {"", "::1", "80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxyRules(c.List).UseProxy(c.Host, c.Port), c.UseProxy)
        << "list " << c.List << " host " << c.Host << ":" << c.Port;
  }
}

}  // namespace
}  // namespace quillmar::netclient
