#include "provider/vendors.h"

#include <gtest/gtest.h>

namespace quillmar::provider {
namespace {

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
