#include "sysproxy/lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/log.h"

namespace quillmar::sysproxy {
namespace {

class FakeSettings : public SystemProxySettings {
 public:
  base::Result<UserProxySettings> User;
  std::optional<std::string> ScriptAnswer;
  std::vector<std::pair<std::string, AutoProxyOptions>> ScriptCalls;

  base::Result<UserProxySettings> CurrentUser() override { return User; }
  std::optional<std::string> ScriptProxyList(std::string_view url,
                                             const AutoProxyOptions& options) override {
    ScriptCalls.emplace_back(std::string(url), options);
    return ScriptAnswer;
  }
};

urlutil::Url MustParse(const char* text) {
  base::Result<urlutil::Url> url = urlutil::Parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : urlutil::Url{};
}

std::string Show(const std::optional<urlutil::Url>& url) { return url ? url->String() : "none"; }

TEST(ForUrlTest, StaticListAndBypass) {
  FakeSettings settings;
  settings.User =
      UserProxySettings{.Proxy = "http=p1:80;https=p2:443", .ProxyBypass = "<local>;*.corp"};
  struct Case {
    const char* Url;
    const char* Want;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "http://p2:443"},
      {"http://api.example.com:8080/", "http://p1:80"},
      {"https://intranet/x", "none"},
      {"https://a.b.corp/x", "none"},
      {"https://corp.example/x", "http://p2:443"},
  };
  for (const Case& c : cases) {
    urlutil::Url url = MustParse(c.Url);
    EXPECT_EQ(Show(ForUrl(&url, settings)), c.Want) << c.Url;
  }
  EXPECT_TRUE(settings.ScriptCalls.empty());
}

TEST(ForUrlTest, ScriptIsAskedForBypassedHosts) {
  FakeSettings settings;
  settings.User = UserProxySettings{.AutoDetect = true, .Proxy = "p:1", .ProxyBypass = "*.corp"};
  settings.ScriptAnswer = "PROXY-IGNORED=1; script-proxy:3128";
  urlutil::Url url = MustParse("https://a.b.corp/path?q=1");
  EXPECT_EQ(Show(ForUrl(&url, settings)), "http://script-proxy:3128");
  ASSERT_EQ(settings.ScriptCalls.size(), 1u);
  EXPECT_EQ(settings.ScriptCalls[0].first, "https://a.b.corp/path?q=1");
  const AutoProxyOptions& options = settings.ScriptCalls[0].second;
  EXPECT_EQ(options.Flags, kAutoProxyAutoDetect);
  EXPECT_EQ(options.AutoDetectFlags, kAutoDetectDhcp | kAutoDetectDnsA);
  EXPECT_TRUE(options.AutoLogonIfChallenged);
}

TEST(ForUrlTest, ScriptUrlIsUsedWhenConfigured) {
  FakeSettings settings;
  settings.User = UserProxySettings{.AutoConfigUrl = "http://wpad/proxy.pac"};
  settings.ScriptAnswer = "http=h:80;https=s:443";
  urlutil::Url url = MustParse("http://example.com/");
  EXPECT_EQ(Show(ForUrl(&url, settings)), "http://h:80");
  ASSERT_EQ(settings.ScriptCalls.size(), 1u);
  EXPECT_EQ(settings.ScriptCalls[0].second.Flags, kAutoProxyConfigUrl);
  EXPECT_EQ(settings.ScriptCalls[0].second.AutoConfigUrl, "http://wpad/proxy.pac");
}

TEST(ForUrlTest, NothingConfiguredLogsTheThreeSettings) {
  auto log = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink scoped(log);
  FakeSettings settings;
  settings.User = UserProxySettings{};
  urlutil::Url url = MustParse("https://example.com/");
  EXPECT_FALSE(ForUrl(&url, settings));
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_EQ(log->Lines()[0],
            "level=DEBUG msg=\"sysproxy: no system proxy applies; using a direct connection\" "
            "host=example.com static_proxy=false auto_detect=false pac_url=false");
}

TEST(ForUrlTest, ThisPlatformHasNoSettings) {
  auto log = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink scoped(log);
  urlutil::Url url = MustParse("https://example.com/");
  EXPECT_FALSE(ForUrl(&url));
  EXPECT_FALSE(ForUrl(nullptr));
  ASSERT_EQ(log->Records().size(), 1u);
  EXPECT_EQ(log->Records()[0].Message, "sysproxy: WinHttpGetIEProxyConfigForCurrentUser failed");
  EXPECT_TRUE(base::Is(PlatformSystemProxySettings().CurrentUser().error(), kErrNoSystemSettings));
}

}  // namespace
}  // namespace quillmar::sysproxy
