#include "sysproxy/proxy_list.h"

#include <gtest/gtest.h>

namespace quillmar::sysproxy {
namespace {

TEST(ParseProxyListTest, PicksTheEntryForTheScheme) {
  struct Case {
    const char* Name;
    const char* List;
    const char* Scheme;
    const char* Want;  // nullptr for none
  };
  const Case cases[] = {
      {"plain entry for every scheme", "proxy:8080", "https", "http://proxy:8080"},
      {"named https", "http=p1:80;https=p2:443", "https", "http://p2:443"},
      {"named http", "http=p1:80;https=p2:443", "http", "http://p1:80"},
      {"scheme name any case", "HTTPS=p2:443", "https", "http://p2:443"},
      {"socks alone is ignored", "socks=s:1080", "http", nullptr},
      {"named beats an earlier plain entry", "fallback:1 https=p2:443", "https", "http://p2:443"},
      {"first plain entry", " \t a:1 ;; b:2 ", "http", "http://a:1"},
      {"scheme prefix dropped", "https://p:443", "http", "http://p:443"},
      {"named with prefix", "http=socks5://s:1080", "http", "http://s:1080"},
      {"empty list", "", "http", nullptr},
      {"only separators", " ; \r\n", "http", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<urlutil::Url> got = ParseProxyList(c.List, c.Scheme);
    if (c.Want == nullptr) {
      EXPECT_FALSE(got) << c.Name << ": " << got->String();
    } else {
      ASSERT_TRUE(got) << c.Name;
      EXPECT_EQ(got->String(), c.Want) << c.Name;
    }
  }
}

TEST(BypassedTest, Rules) {
  struct Case {
    const char* Host;
    const char* List;
    bool Want;
  };
  const Case cases[] = {
      {"intranet", "<local>;*.corp", true},
      {"a.b.corp", "<local>;*.corp", true},
      {"corp", "*.corp", false},
      {"A.B.CORP", "*.corp", true},
      {"x.example.com", "*", true},
      {"example.com", "EXAMPLE.com", true},
      {"www.example.com", "example.com", false},
      {"", "*", false},
      {"  ", "*", false},
      {"host", "", false},
      {"10.0.0.1", "10.0.0.*", false},  // inner wildcards are not interpreted
      {"host.local", "<local>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bypassed(c.Host, c.List), c.Want) << c.Host << " in " << c.List;
  }
}

}  // namespace
}  // namespace quillmar::sysproxy
