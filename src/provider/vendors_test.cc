#include "provider/vendors.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "provider/url_parts.h"
#include "provider/vendor_url.h"

namespace quillmar::provider {
namespace {

// The host the connection reaches for url, as libcurl reads it for the
// transfer (lower-cased, without brackets); "" when libcurl refuses it.
std::string ConnectionHost(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return "";
  }
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return "";
  std::string out = base::AsciiLower(host);
  curl_free(host);
  return out;
}

bool UnderDomain(const std::string& host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Every vendor rule, whether it reads the host with our URL parser or with
// libcurl's, names a vendor only when the connection goes to that vendor's
// host: hostile spellings that put the vendor's name somewhere else in the
// URL never count.
TEST(VendorHostTest, HostileUrlsNameOnlyTheHostTheConnectionReaches) {
  const char* forms[] = {
      "https://{}/v1",
      "https://{}\\@evil.example/v1",
      "https://evil.example\\@{}/v1",
      "https://{}@evil.example/v1",
      "https://{}:443@evil.example/v1",
      "https://evil.example@{}/v1",
      "https://{}#@evil.example/v1",
      "https://evil.example#@{}/v1",
      "https://evil.example?@{}/v1",
      "https://{}.evil.example/v1",
      "https://evil.example/{}/v1",
      "https:///{}/v1",
      "https:/{}/v1",
      "https://{}%2F@evil.example/v1",
      // Split so that the escape ends before the "e"; one literal.
      ("https://{}\xE3\x80\x82"
       "evil.example/v1"),
      "https://{}@{}@evil.example/v1",
      "https://[{}]/v1",
  };
  struct Vendor {
    const char* Name;
    const char* Host;
    bool (*Predicate)(std::string_view);
    std::function<bool(const std::string&)> Owns;  // of the connection's host
  };
  const Vendor vendors[] = {
      {"deepseek", "api.deepseek.com", IsDeepSeek,
       [](const std::string& h) {
         return h == "api.deepseek.com" || UnderDomain(h, "deepseek.com");
       }},
      {"openai", "api.openai.com", IsOpenAi,
       [](const std::string& h) { return h == "api.openai.com"; }},
      {"mimo", "api.xiaomimimo.com", IsMiMo,
       [](const std::string& h) { return UnderDomain(h, "xiaomimimo.com"); }},
      {"kimi", "api.moonshot.ai", IsKimiApi,
       [](const std::string& h) { return h == "api.moonshot.ai"; }},
  };
  for (const Vendor& vendor : vendors) {
    int recognised = 0;
    for (const char* form : forms) {
      std::string url = form;
      for (size_t at = url.find("{}"); at != std::string::npos; at = url.find("{}")) {
        url.replace(at, 2, vendor.Host);
      }
      const std::string connection = ConnectionHost(url);
      const bool owned = vendor.Owns(connection);
      SCOPED_TRACE(std::string(vendor.Name) + " " + url + " reaches \"" + connection + "\"");
      if (vendor.Predicate(url)) {
        ++recognised;
        EXPECT_TRUE(owned);
      }
      if (detail::HostMatches(url, "", {vendor.Host})) EXPECT_TRUE(owned);
      if (std::optional<detail::UrlParts> parts = detail::ParseUrlParts(url);
          parts && parts->Host == vendor.Host) {
        EXPECT_TRUE(owned);
      }
      if (std::optional<detail::VendorUrl> parts = detail::ParseVendorUrl(url);
          parts && parts->Host == vendor.Host) {
        EXPECT_TRUE(owned);
      }
    }
    // The plain form and the user-information form name the vendor.
    EXPECT_GE(recognised, 2) << vendor.Name;
  }
}

TEST(VendorHostTest, HostsAndTheirSubdomains) {
  struct Case {
    const char* Name;
    bool (*Predicate)(std::string_view);
    const char* Url;
    bool Want;
  };
  const Case cases[] = {
      {"deepseek api", IsDeepSeek, "https://api.deepseek.com/v1", true},
      {"deepseek subdomain, any case", IsDeepSeek, "http://EU.DeepSeek.com:8080/", true},
      {"deepseek lookalike", IsDeepSeek, "https://api.notdeepseek.com", false},
      {"deepseek as a path", IsDeepSeek, "https://proxy.example/api.deepseek.com", false},
      {"zhipu mainland", IsZhipu, "https://open.bigmodel.cn/api/paas/v4", true},
      {"zhipu global subdomain", IsZhipu, "https://x.z.ai", true},
      {"ollama cloud domain itself", IsOllamaCloud, "https://ollama.com", true},
      {"openai host only", IsOpenAi, "https://api.openai.com/v1", true},
      {"openai subdomain is not the host", IsOpenAi, "https://eu.api.openai.com/v1", false},
      {"kimi mainland", IsKimiApi, "https://api.moonshot.cn/v1", true},
      {"not a URL", IsDeepSeek, "api.deepseek.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Predicate(c.Url), c.Want) << c.Name << ": " << c.Url;
}

TEST(VendorHostTest, MiMoIsAHostUnderTheDomain) {
  struct Case {
    const char* Url;
    bool Want;
  };
  const Case cases[] = {
      {"https://api.xiaomimimo.com/v1", true},
      {"https://API.XiaomiMiMo.com:8443/anthropic", true},
      {"https://token-plan-cn.xiaomimimo.com/v1", true},
      {"https://xiaomimimo.com/v1", false},
      {"https://api.xiaomimimo.com.example.org/v1", false},
      {"https://notxiaomimimo.com/v1", false},
      {"api.xiaomimimo.com/v1", false},
      {"", false},
      {"http://[::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMiMo(c.Url), c.Want) << c.Url;
}

TEST(VendorHostTest, DeepSeekImagesOnlyForItsVisionModel) {
  EXPECT_TRUE(IsOfficialDeepSeekVisionModel(" DeepSeek-V4-Flash-Vision-Exp "));
  EXPECT_FALSE(IsOfficialDeepSeekVisionModel("deepseek-v4-pro"));
  struct Case {
    const char* Name;
    bool KnownDeepseek;
    const char* Url;
    const char* Model;
    bool HasFacts;
    bool Declared;
    bool Want;
  };
  const Case cases[] = {
      {"elsewhere the declaration counts", false, "https://x.test", "m", false, true, true},
      {"elsewhere nothing declared", false, "https://x.test", "m", true, false, false},
      {"deepseek by URL, other model", false, "https://api.deepseek.com", "m", false, true, false},
      {"deepseek vision model without facts", false, "https://api.deepseek.com",
       "deepseek-v4-flash-vision-exp", false, false, true},
      {"deepseek vision model, facts without images", true, "https://x.test",
       "deepseek-v4-flash-vision-exp", true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeepSeekImageInputAllowed(c.KnownDeepseek, c.Url, c.Model, c.HasFacts, c.Declared),
              c.Want)
        << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::provider
