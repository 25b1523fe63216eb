#include "sysproxy/lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/log.h"

namespace quillmar::sysproxy {
namespace {

class FakeSettings : public SystemProxySettings {
 public:
  base::Result<UserProxySettings> user;
  std::optional<std::string> script_answer;
  std::vector<std::pair<std::string, AutoProxyOptions>> script_calls;

  base::Result<UserProxySettings> CurrentUser() override { return user; }
  std::optional<std::string> ScriptProxyList(std::string_view url,
                                             const AutoProxyOptions& options) override {
    script_calls.emplace_back(std::string(url), options);
    return script_answer;
  }
};

urlutil::Url MustParse(const char* text) {
  base::Result<urlutil::Url> url = urlutil::Parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : urlutil::Url{};
}

std::string Show(const std::optional<urlutil::Url>& url) { return url ? url->String() : "none"; }

TEST(ForURLTest, StaticListAndBypass) {
  FakeSettings settings;
  settings.user =
      UserProxySettings{.proxy = "http=p1:80;https=p2:443", .proxy_bypass = "<local>;*.corp"};
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "http://p2:443"},
      {"http://api.example.com:8080/", "http://p1:80"},
      {"https://intranet/x", "none"},
      {"https://a.b.corp/x", "none"},
      {"https://corp.example/x", "http://p2:443"},
  };
  for (const Case& c : cases) {
    urlutil::Url url = MustParse(c.url);
    EXPECT_EQ(Show(ForURL(&url, settings)), c.want) << c.url;
  }
  EXPECT_TRUE(settings.script_calls.empty());
}

TEST(ForURLTest, ScriptIsAskedForBypassedHosts) {
  FakeSettings settings;
  settings.user = UserProxySettings{.auto_detect = true, .proxy = "p:1", .proxy_bypass = "*.corp"};
  settings.script_answer = "PROXY-IGNORED=1; script-proxy:3128";
  urlutil::Url url = MustParse("https://a.b.corp/path?q=1");
  EXPECT_EQ(Show(ForURL(&url, settings)), "http://script-proxy:3128");
  ASSERT_EQ(settings.script_calls.size(), 1u);
  EXPECT_EQ(settings.script_calls[0].first, "https://a.b.corp/path?q=1");
  const AutoProxyOptions& options = settings.script_calls[0].second;
  EXPECT_EQ(options.flags, kAutoProxyAutoDetect);
  EXPECT_EQ(options.auto_detect_flags, kAutoDetectDhcp | kAutoDetectDnsA);
  EXPECT_TRUE(options.auto_logon_if_challenged);
}

TEST(ForURLTest, ScriptUrlIsUsedWhenConfigured) {
  FakeSettings settings;
  settings.user = UserProxySettings{.auto_config_url = "http://wpad/proxy.pac"};
  settings.script_answer = "http=h:80;https=s:443";
  urlutil::Url url = MustParse("http://example.com/");
  EXPECT_EQ(Show(ForURL(&url, settings)), "http://h:80");
  ASSERT_EQ(settings.script_calls.size(), 1u);
  EXPECT_EQ(settings.script_calls[0].second.flags, kAutoProxyConfigUrl);
  EXPECT_EQ(settings.script_calls[0].second.auto_config_url, "http://wpad/proxy.pac");
}

TEST(ForURLTest, NothingConfiguredLogsTheThreeSettings) {
  auto log = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink scoped(log);
  FakeSettings settings;
  settings.user = UserProxySettings{};
  urlutil::Url url = MustParse("https://example.com/");
  EXPECT_FALSE(ForURL(&url, settings));
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0],
            "level=DEBUG msg=\"sysproxy: no system proxy applies; using a direct connection\" "
            "host=example.com static_proxy=false auto_detect=false pac_url=false");
}

TEST(ForURLTest, ThisPlatformHasNoSettings) {
  auto log = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink scoped(log);
  urlutil::Url url = MustParse("https://example.com/");
  EXPECT_FALSE(ForURL(&url));
  EXPECT_FALSE(ForURL(nullptr));
  ASSERT_EQ(log->Records().size(), 1u);
  EXPECT_EQ(log->Records()[0].message, "sysproxy: WinHttpGetIEProxyConfigForCurrentUser failed");
  EXPECT_TRUE(base::Is(PlatformSystemProxySettings().CurrentUser().error(), ErrNoSystemSettings));
}

}  // namespace
}  // namespace quillmar::sysproxy
