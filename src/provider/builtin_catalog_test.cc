#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"
#include "provider/builtin_models.h"
#include "provider/opencode_go.h"
#include "provider/published_catalog.h"

namespace quillmar::provider {
namespace {

using Strings = std::vector<std::string>;

// Installs a published catalog for one test and removes it afterwards.
class ScopedCatalog {
 public:
  explicit ScopedCatalog(PublishedCatalog catalog) { SetPublishedCatalog(std::move(catalog)); }
  ~ScopedCatalog() { SetPublishedCatalog({}); }
};

PublishedModel Published(std::string id, std::string api, std::string base, int64_t context,
                         int64_t output, Strings input = {"text"}) {
  PublishedModel m;
  m.Id = std::move(id);
  m.Name = "Model " + m.Id;
  m.Api = std::move(api);
  m.BaseUrl = std::move(base);
  m.ContextWindow = context;
  m.MaxOutputTokens = output;
  m.Input = std::move(input);
  m.Reasoning = true;
  return m;
}

std::string Route(std::string_view kind, std::string_view base) {
  return std::string(OfficialOpenCodeGoRoute(kind, base).value_or("none"));
}

TEST(OpenCodeGoRouteTest, KindAndBaseUrl) {
  struct Case {
    const char* Kind;
    const char* Base;
    const char* Want;
  } cases[] = {
      {"OpenAI", "https://opencode.ai/zen/go/v1/", "chat"},
      {"", " https://OpenCode.AI/zen/go/v1 ", "chat"},
      {"chat", "HTTPS://opencode.ai/zen/go/v1", "chat"},
      {" Anthropic ", "https://opencode.ai/zen/go", "anthropic"},
      {"responses", "https://opencode.ai/zen/go/v1", "responses"},
      {"anthropic", "https://opencode.ai/zen/go/v1", "none"},
      {"responses", "https://opencode.ai/zen/go", "none"},
      {"dashscope-responses", "https://opencode.ai/zen/go/v1", "none"},
      {"openai", "https://opencode.ai:443/zen/go/v1", "none"},
      {"openai", "https://opencode.ai/zen/go/v1?x=1", "none"},
      {"openai", "https://opencode.ai/zen/go/v1#top", "none"},
      {"openai", "https://me@opencode.ai/zen/go/v1", "none"},
      {"openai", "http://opencode.ai/zen/go/v1", "none"},
      {"openai", "https://opencode.ai.example/zen/go/v1", "none"},
      {"openai", "https://opencode.ai/zen/go/x/../v1", "none"},
      {"openai", "opencode.ai/zen/go/v1", "none"},
      {"openai", "", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Route(c.Kind, c.Base), c.Want) << c.Kind << " " << c.Base;
  }
}

TEST(OpenCodeGoLimitsTest, LookupPerRoute) {
  constexpr const char* kChat = "https://opencode.ai/zen/go/v1";
  constexpr const char* kAnthropic = "https://opencode.ai/zen/go";
  struct Case {
    const char* Kind;
    const char* Base;
    const char* Model;
    std::optional<OpenCodeGoModelLimits> Want;
  } cases[] = {
      {"openai", kChat, "glm-5.1", OpenCodeGoModelLimits{202'752, 32'768}},
      {"openai", kChat, " GLM-5.3 ", OpenCodeGoModelLimits{1'000'000, 131'072}},
      {"openai", kChat, "qwen3.7-max", std::nullopt},
      {"anthropic", kAnthropic, "minimax-m2.5", OpenCodeGoModelLimits{204'800, 65'536}},
      {"anthropic", kAnthropic, "DeepSeek-V4-Pro", OpenCodeGoModelLimits{1'000'000, 384'000}},
      {"anthropic", kAnthropic, "glm-5.1", std::nullopt},
      {"responses", kChat, "grok-4.5", OpenCodeGoModelLimits{500'000, 500'000}},
      {"responses", kChat, "deepseek-v4-flash", OpenCodeGoModelLimits{1'000'000, 384'000}},
      {"responses", kChat, "kimi-k3", std::nullopt},
      {"openai", kChat, "  ", std::nullopt},
      {"openai", "https://example.com/zen/go/v1", "glm-5.1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookupOfficialOpenCodeGo(c.Kind, c.Base, c.Model), c.Want)
        << c.Kind << " " << c.Model;
  }
  EXPECT_EQ(FilterOfficialOpenCodeGoModels("anthropic", kAnthropic,
                                           {"qwen3.7-max", "gpt-4", "deepseek-v4-flash", "hy3"}),
            (Strings{"qwen3.7-max", "deepseek-v4-flash"}));
  EXPECT_EQ(FilterOfficialOpenCodeGoModels("openai", "https://example.com/v1", {"a", "b"}),
            (Strings{"a", "b"}));
}

TEST(OpenCodeGoModelsTest, IdsAndVisionPerFamily) {
  EXPECT_EQ(OpenCodeGoModelIds("chat"),
            (Strings{"deepseek-v4-flash", "deepseek-v4-flash-vision-exp", "deepseek-v4-pro",
                     "glm-5.1", "glm-5.2", "glm-5.3", "hy3", "kimi-k2.6", "kimi-k2.7-code",
                     "kimi-k3", "mimo-v2.5", "mimo-v2.5-pro"}));
  EXPECT_EQ(OpenCodeGoModelIds("anthropic").size(), 7u);
  EXPECT_EQ(OpenCodeGoModelIds("responses"),
            (Strings{"gpt-5.6-luna", "grok-4.5", "muse-spark-1.2-contributor"}));
  EXPECT_TRUE(OpenCodeGoModelIds("openai").empty());

  EXPECT_EQ(OpenCodeGoVisionModelIds("chat"), (Strings{"kimi-k3"}));
  EXPECT_EQ(OpenCodeGoVisionModelIds("anthropic"),
            (Strings{"qwen3.6-plus", "qwen3.7-plus", "qwen3.8-max"}));
  EXPECT_EQ(OpenCodeGoVisionModelIds("responses"), OpenCodeGoModelIds("responses"));
  EXPECT_TRUE(OpenCodeGoVisionModelIds("nope").empty());

  // Fresh maps: changing one does not change the next.
  auto chat = OpenCodeGoChatModels();
  chat.clear();
  EXPECT_EQ(OpenCodeGoChatModels().size(), 12u);
  EXPECT_EQ(OpenCodeGoAnthropicModels().at("qwen3.8-max"),
            (OpenCodeGoModelLimits{1'000'000, 131'072}));
  EXPECT_EQ(OpenCodeGoResponsesModels().at("gpt-5.6-luna"),
            (OpenCodeGoModelLimits{1'050'000, 128'000}));
}

TEST(OpenCodeGoModelsTest, PublishedCatalogWins) {
  ScopedCatalog catalog(
      {{"opencode-go",
        {
            Published("glm-5.1", "OpenAI-Completions", "https://opencode.ai/zen/go/v1/", 300'000,
                      50'000, {" Image ", "audio"}),
            Published("glm-6", "openai-completions", "https://opencode.ai/zen/go/v1", 2'000'000,
                      200'000),
            // Other family or base: not merged into chat.
            Published("glm-5.2", "anthropic-messages", "https://opencode.ai/zen/go/v1", 1, 1),
            Published("kimi-k3", "openai-completions", "https://opencode.ai/zen/v1", 1, 1),
        }},
       {"other", {Published("hy3", "openai-completions", "https://opencode.ai/zen/go/v1", 1, 1)}}});
  const auto chat = OpenCodeGoChatModels();
  EXPECT_EQ(chat.at("glm-5.1"), (OpenCodeGoModelLimits{300'000, 50'000}));
  EXPECT_EQ(chat.at("glm-6"), (OpenCodeGoModelLimits{2'000'000, 200'000}));
  EXPECT_EQ(chat.at("glm-5.2"), (OpenCodeGoModelLimits{1'000'000, 131'072}));
  EXPECT_EQ(chat.at("kimi-k3"), (OpenCodeGoModelLimits{1'048'576, 131'072}));
  EXPECT_EQ(chat.at("hy3"), (OpenCodeGoModelLimits{256'000, 64'000}));

  // Model information comes from the catalog entry, image kinds included.
  std::optional<transcript::ModelInfo> info =
      OpenCodeGoModelInfo("openai", "https://opencode.ai/zen/go/v1", "glm-5.1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Name, "Model glm-5.1");
  EXPECT_EQ(info->Api, "OpenAI-Completions");
  EXPECT_EQ(info->ContextWindow, 300'000);
  EXPECT_EQ(info->MaxOutputTokens, 50'000);
  EXPECT_TRUE(info->Reasoning);
  EXPECT_EQ(info->InputModalities, (Strings{"image"}));
  // The catalog's text-only entry for kimi-k3 (on another base, so its limits
  // are not merged) still describes the model: no images.
  EXPECT_EQ(OpenCodeGoVisionModelIds("chat"), (Strings{"glm-5.1"}));
  // The catalog lookup wants the id exactly.
  EXPECT_FALSE(CatalogModelInfo("openai", "https://opencode.ai/zen/go/v1", "GLM-5.1").has_value());
}

TEST(OpenCodeGoModelsTest, BuiltinModelInfoWithoutCatalog) {
  std::optional<transcript::ModelInfo> info =
      OpenCodeGoModelInfo("anthropic", "https://opencode.ai/zen/go", " Qwen3.8-Max ");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->Id, "Qwen3.8-Max");
  EXPECT_EQ(info->InputModalities, (Strings{"text", "image"}));
  EXPECT_EQ(info->ContextWindow, 0);
  EXPECT_FALSE(info->Pricing.has_value());
  // DeepSeek on the anthropic route: known through the chat table, text only.
  info = OpenCodeGoModelInfo("anthropic", "https://opencode.ai/zen/go",
                             "deepseek-v4-flash-vision-exp");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->InputModalities, (Strings{"text"}));
  EXPECT_FALSE(
      OpenCodeGoModelInfo("openai", "https://opencode.ai/zen/go/v1", "qwen3.8-max").has_value());
}

TEST(BuiltinModelInfoTest, Vendors) {
  struct Case {
    const char* Name;
    const char* Kind;
    const char* Base;
    const char* Model;
    std::optional<Strings> Want;  // ID then input kinds
  } cases[] = {
      {"deepseek vision", "anthropic", "https://api.deepseek.com/anthropic",
       "deepseek-v4-flash-vision-exp", Strings{"deepseek-v4-flash-vision-exp", "text", "image"}},
      {"deepseek text", " OpenAI ", "https://API.DeepSeek.com:8443/v1", "deepseek-v4-pro",
       Strings{"deepseek-v4-pro", "text"}},
      {"deepseek wants exact id", "anthropic", "https://api.deepseek.com/anthropic",
       "DEEPSEEK-V4-PRO", std::nullopt},
      {"deepseek other kind", "dashscope-responses", "https://api.deepseek.com", "deepseek-v4-pro",
       std::nullopt},
      {"deepseek over http", "openai", "http://api.deepseek.com", "deepseek-v4-pro", std::nullopt},
      {"modelscope vision", "openai", "https://api-inference.modelscope.cn/v1",
       " Qwen/Qwen3.5-27B ", Strings{"Qwen/Qwen3.5-27B", "text", "image"}},
      {"modelscope text", "OPENAI", "https://API-Inference.ModelScope.cn/v1", "ZhipuAI/GLM-5.2",
       Strings{"ZhipuAI/GLM-5.2", "text"}},
      {"modelscope with a port", "openai", "https://api-inference.modelscope.cn:443/v1",
       "zhipuai/glm-5.2", std::nullopt},
      {"modelscope needs kind openai", "anthropic", "https://api-inference.modelscope.cn/v1",
       "zhipuai/glm-5.2", std::nullopt},
      {"opencode go first", "openai", "https://opencode.ai/zen/go/v1", "kimi-k3",
       Strings{"kimi-k3", "text", "image"}},
      {"unknown host", "openai", "https://example.com/v1", "deepseek-v4-pro", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<transcript::ModelInfo> info = BuiltinModelInfo(c.Kind, c.Base, c.Model);
    ASSERT_EQ(info.has_value(), c.Want.has_value()) << c.Name;
    if (!info) continue;
    Strings got = {info->Id};
    got.insert(got.end(), info->InputModalities.begin(), info->InputModalities.end());
    EXPECT_EQ(got, *c.Want) << c.Name;
  }
}

TEST(CatalogModelInfoForProviderTest, MatchesProtocolAndBase) {
  ScopedCatalog catalog(
      {{"acme",
        {
            Published("m1", "openai-completions", "https://acme.test/v1/", 100, 10, {}),
            Published("m1", " Anthropic-Messages ", "https://acme.test/anthropic", 200, 20),
            Published("m2", "", "https://acme.test/v1", 300, 30),
        }}});
  struct Case {
    const char* Name;
    const char* Provider;
    const char* Api;
    const char* Base;
    const char* Model;
    int64_t WantContext;  // 0: nothing found
  } cases[] = {
      {"chat", "acme", "", "https://acme.test/v1", " m1 ", 100},
      {"openai word", "acme", "openai", "https://acme.test/v1//", "m1", 100},
      {"anthropic", "acme", "anthropic", " https://acme.test/anthropic ", "m1", 200},
      {"other word expects no family", "acme", "custom", "https://acme.test/v1", "m2", 300},
      {"base differs", "acme", "chat", "https://acme.test/v2", "m1", 0},
      {"protocol differs", "acme", "responses", "https://acme.test/v1", "m1", 0},
      {"id case differs", "acme", "chat", "https://acme.test/v1", "M1", 0},
      {"blank provider", " ", "chat", "https://acme.test/v1", "m1", 0},
      {"unknown provider", "other", "chat", "https://acme.test/v1", "m1", 0},
  };
  for (const auto& c : cases) {
    std::optional<transcript::ModelInfo> info =
        CatalogModelInfoForProvider(c.Provider, c.Api, c.Base, c.Model);
    EXPECT_EQ(info ? info->ContextWindow : 0, c.WantContext) << c.Name;
  }
  std::optional<transcript::ModelInfo> info =
      CatalogModelInfoForProvider("acme", "chat", "https://acme.test/v1", "m1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->InputModalities, (Strings{"text"}));
  EXPECT_EQ(info->BaseUrl, "https://acme.test/v1/");
}

TEST(OpenCodeGoHeadersTest, CacheSessionKey) {
  const base::Context a = WithCacheSession(base::Background(), "session-1");
  const std::string key = CacheSessionKey(a);
  EXPECT_EQ(key, "quillmar-" + base::Sha256Hex("session-1").substr(0, 32));
  EXPECT_EQ(CacheSessionKey(WithCacheSession(base::Background(), "session-1")), key);
  EXPECT_NE(CacheSessionKey(WithCacheSession(base::Background(), "session-2")), key);
  EXPECT_EQ(CacheSessionKey(base::Background()), "");
}

TEST(OpenCodeGoHeadersTest, Decorations) {
  http::Headers identity;
  identity.Set("User-Agent", "quillmar/1.0");
  identity.Set("x-opencode-session", "configured");
  const http::Headers no_identity;
  const base::Context background = base::Background();
  const base::Context with_session = WithCacheSession(base::Background(), "s");
  const std::string session_key = CacheSessionKey(with_session);
  struct Case {
    const char* Name;
    const char* Base;
    const base::Context* Ctx;
    const http::Headers* Identity;
    std::vector<std::pair<std::string, std::string>> Preset;
    std::optional<std::string> WantAgent;    // nullopt: no header
    std::optional<std::string> WantSession;  // nullopt: no header
  } cases[] = {
      {"go chat",
       "https://opencode.ai/zen/go/v1",
       &with_session,
       &identity,
       {},
       "quillmar/1.0",
       session_key},
      {"zen v1",
       "https://opencode.ai/zen/v1/",
       &with_session,
       &identity,
       {},
       "quillmar/1.0",
       session_key},
      {"identity session without context key",
       "https://opencode.ai/zen/go",
       &background,
       &identity,
       {},
       "quillmar/1.0",
       "configured"},
      {"no identity: no user agent at all",
       "https://opencode.ai/zen/go",
       &background,
       &no_identity,
       {},
       std::nullopt,
       std::nullopt},
      {"request keeps its own",
       "https://opencode.ai/zen/go/v1",
       &with_session,
       &identity,
       {{"User-Agent", "mine"}, {"X-OpenCode-Session", "kept"}},
       "mine",
       "kept"},
      {"other path untouched",
       "https://opencode.ai/zen",
       &with_session,
       &identity,
       {},
       std::nullopt,
       std::nullopt},
      {"other host untouched",
       "https://example.com/zen/go/v1",
       &with_session,
       &identity,
       {},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    http::Request request;
    for (const auto& [name, value] : c.Preset) request.Headers.Set(name, value);
    ApplyOpenCodeGoHeaders(*c.Ctx, request, c.Base, *c.Identity);
    auto header = [&](std::string_view name) -> std::optional<std::string> {
      if (!request.Headers.Has(name)) return std::nullopt;
      return request.Headers.Get(name);
    };
    EXPECT_EQ(header("User-Agent"), c.WantAgent) << c.Name;
    EXPECT_EQ(header("x-opencode-session"), c.WantSession) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::provider
