#include "netclient/proxy_spec.h"

#include <gtest/gtest.h>

namespace quillmar::netclient {
namespace {

TEST(NormalizeModeTest, Words) {
  const std::pair<const char*, const char*> cases[] = {
      {" Custom ", "custom"}, {"ENV", "env"},     {"off", "off"},   {"", "auto"},
      {"auto", "auto"},       {"system", "auto"}, {"of f", "auto"},
  };
  for (const auto& [mode, want] : cases) EXPECT_EQ(NormalizeMode(mode), want) << mode;
}

TEST(CustomProxyUrlTest, FromParts) {
  struct Case {
    const char* Name;
    ProxySpec Spec;
    const char* Want;  // URL, or the error text
    bool Ok;
  };
  const Case cases[] = {
      {"empty type is http", {.Server = "S", .Port = 3128}, "http://S:3128", true},
      {"ipv6 server gets brackets",
       {.Type = "socks5", .Server = "::1", .Port = 1080},
       "socks5://[::1]:1080",
       true},
      {"credentials",
       {.Type = "HTTPS", .Server = " p ", .Port = 443, .Username = "u", .Password = "pw"},
       "https://u:pw@p:443",
       true},
      {"user without password",
       {.Server = "p", .Port = 8080, .Username = "u"},
       "http://u@p:8080",
       true},
      {"port zero", {.Server = "p", .Port = 0}, "network proxy port must be 1..65535", false},
      {"port too big",
       {.Server = "p", .Port = 70000},
       "network proxy port must be 1..65535",
       false},
      {"type checked before server",
       {.Type = "ftp", .Port = 21},
       "network proxy type \"ftp\": must be http|https|socks5|socks5h",
       false},
      {"missing server",
       {.Port = 8080},
       "network proxy server is required when proxy_mode = custom",
       false},
      {"url wins over parts",
       {.Url = " SOCKS5H://h:1 ", .Server = "ignored", .Port = 2},
       "socks5h://h:1",
       true},
      {"url scheme refused",
       {.Url = "ftp://h:21"},
       "network proxy_url scheme \"ftp\": must be http|https|socks5|socks5h",
       false},
      {"url without host", {.Url = "http://:8080"}, "network proxy_url host is required", false},
  };
  for (const Case& c : cases) {
    base::Result<urlutil::Url> url = CustomProxyUrl(c.Spec);
    if (c.Ok) {
      ASSERT_TRUE(url) << c.Name << ": " << url.error().Message();
      EXPECT_EQ(url->String(), c.Want) << c.Name;
    } else {
      ASSERT_FALSE(url) << c.Name;
      EXPECT_EQ(url.error().Message(), c.Want) << c.Name;
    }
  }
}

TEST(CustomProxyUrlTest, UnparsableUrlDoesNotShowThePassword) {
  base::Result<urlutil::Url> url = CustomProxyUrl({.Url = "http://u:hunter2@h:port/"});
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().Message().starts_with("network proxy_url: ")) << url.error().Message();
  EXPECT_EQ(url.error().Message().find("hunter2"), std::string::npos) << url.error().Message();
}

TEST(SummaryTest, Modes) {
  const std::pair<ProxySpec, const char*> cases[] = {
      {{.Mode = "env"}, "env"},
      {{.Mode = "OFF"}, "off (direct)"},
      {{.Mode = ""}, "auto (env)"},
      {{.Mode = "custom", .Url = "http://alice:hunter2@proxy:3128"},
       "custom (http://alice@proxy:3128)"},
      {{.Mode = "custom", .Url = "http://:hunter2@proxy:3128"}, "custom (http://proxy:3128)"},
      {{.Mode = "custom", .Server = "p", .Port = 1, .Username = "u", .Password = "x"},
       "custom (http://u@p:1)"},
      {{.Mode = "custom"}, "custom (invalid)"},
  };
  for (const auto& [spec, want] : cases) EXPECT_EQ(Summary(spec), want);
}

}  // namespace
}  // namespace quillmar::netclient
