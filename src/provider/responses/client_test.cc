#include "provider/responses/client.h"

#include <gtest/gtest.h>

#include "netclient/proxy_spec.h"
#include "provider/capabilities.h"
#include "provider/registry.h"

namespace quillmar::provider::responses {
namespace {

constexpr const char* kDeepSeek = "https://api.deepseek.com/v1";
constexpr const char* kMiMo = "https://api.xiaomimimo.com/v1";
constexpr const char* kStepFun = "https://api.stepfun.com/v1";
constexpr const char* kDashScope = "https://dashscope.aliyuncs.com/compatible-mode/v1";
constexpr const char* kOpenAi = "https://api.openai.com/v1";

std::shared_ptr<Client> Make(provider::Config config) {
  base::Result<ProviderPtr> made = NewFromConfig(config);
  EXPECT_TRUE(made.has_value());
  auto client = std::dynamic_pointer_cast<Client>(*made);
  EXPECT_NE(client, nullptr);
  return client;
}

provider::Config At(std::string base_url, provider::Settings settings = {}) {
  return provider::Config{
      .Name = "p", .BaseUrl = std::move(base_url), .Model = "m", .Settings = std::move(settings)};
}

TEST(VendorTest, DetectsVendorsByHost) {
  struct Case {
    const char* Url;
    const char* Vendor;
  } cases[] = {
      {"https://dashscope.aliyuncs.com/compatible-mode/v1", "dashscope"},
      {"https://intl.dashscope.aliyuncs.com/v1", "dashscope"},
      {"https://ws-1.cn-beijing.maas.aliyuncs.com/v1", "dashscope"},
      {"https://maas.aliyuncs.com/v1", "dashscope"},
      {"https://API.DeepSeek.com:443/v1", "deepseek"},
      {"https://eu.deepseek.com", "deepseek"},
      {"https://deepseek.com", ""},
      {"https://notdeepseek.com", ""},
      {"https://api.xiaomimimo.com/v1", "mimo"},
      {"https://api.stepfun.com/v1", "stepfun"},
      {"https://api.stepfun.ai/v1", "stepfun"},
      {"https://x.stepfun.com/v1", ""},
      {"https://api.openai.com/v1", ""},
      {"  https://api.deepseek.com  ", "deepseek"},
      {"not a url", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectVendor(c.Url), c.Vendor) << c.Url;
}

TEST(VendorTest, RowsOfTheTable) {
  EXPECT_EQ(CapabilitiesOf("mimo"), (VendorCapabilities{.Stateless = true,
                                                        .ToolCallReasoning = true,
                                                        .SingleSegmentReasoning = true,
                                                        .IgnoresTemperature = true,
                                                        .DefaultMaxOutputTokens = 32768}));
  EXPECT_TRUE(CapabilitiesOf("dashscope").SessionCacheHeader);
  EXPECT_TRUE(CapabilitiesOf("stepfun").SummaryRequired);
  EXPECT_EQ(CapabilitiesOf(""), VendorCapabilities{});
  EXPECT_EQ(CapabilitiesOf("openai"), VendorCapabilities{});
}

TEST(ClientTest, ModeFromSettingsAndVendor) {
  struct Case {
    const char* Name;
    provider::Config Config;
    const char* Mode;
  } cases[] = {
      {"deepseek default", At(kDeepSeek), "stateless"},
      {"mode with blanks", At(kDeepSeek, {.Mode = " Stateful "}), "stateful"},
      {"openai default", At(kOpenAi), "stateful"},
      {"dashscope default", At(kDashScope), "stateful"},
      {"stateful false", At(kOpenAi, {.Stateful = false}), "stateless"},
      {"mode wins", At(kOpenAi, {.Mode = "stateful", .Stateful = false}), "stateful"},
      {"unknown mode word", At(kMiMo, {.Mode = "sometimes"}), "stateless"},
      {"unparseable url", At("::"), "stateful"},
  };
  for (const Case& c : cases) EXPECT_EQ(Make(c.Config)->Mode(), c.Mode) << c.Name;
}

TEST(ClientTest, OutputBudget) {
  struct Case {
    const char* Name;
    provider::Config Config;
    int64_t Budget;
  } cases[] = {
      {"deepseek none", At(kDeepSeek), 0},
      {"mimo high", At(kMiMo, {.Effort = "high"}), 65536},
      {"mimo Off", At(kMiMo, {.Effort = "Off"}), 16384},
      {"mimo no effort", At(kMiMo), 32768},
      {"stepfun none", At(kStepFun), 0},
      {"configured", At(kMiMo, {.MaxOutputTokens = 1000}), 1000},
      {"configured int", At(kDeepSeek, {.MaxOutputTokens = 7}), 7},
  };
  for (const Case& c : cases) EXPECT_EQ(Make(c.Config)->OutputBudget(), c.Budget) << c.Name;
}

TEST(ClientTest, ReasoningPolicies) {
  auto unknown = Make(At("https://llm.example.com/v1", {.ReasoningProtocol = " MiMo "}));
  EXPECT_TRUE(unknown->RequiresToolCallReasoning());
  EXPECT_TRUE(unknown->AllowsEmptyReasoningFallback());
  EXPECT_EQ(unknown->ReasoningReplayCapabilities().EmptyFallback, "omit-item");
  EXPECT_TRUE(unknown->WarnOnMissingToolCallReasoning());

  auto disabled =
      Make(At("https://llm.example.com/v1", {.Effort = "disabled", .ReasoningProtocol = "mimo"}));
  EXPECT_FALSE(disabled->RequiresToolCallReasoning());
  EXPECT_EQ(disabled->ReasoningReplayCapabilities(),
            (ReasoningReplayCapabilities{.Format = "responses-items"}));

  EXPECT_FALSE(Make(At(kMiMo))->WarnOnMissingToolCallReasoning()) << "single segment";
  provider::Config flash = At(kDeepSeek);
  flash.Model = "DeepSeek-V4-Flash";
  EXPECT_TRUE(Make(flash)->RequiresToolCallReasoning());
  EXPECT_FALSE(Make(flash)->WarnOnMissingToolCallReasoning());
  EXPECT_TRUE(Make(At(kDeepSeek))->WarnOnMissingToolCallReasoning());
  EXPECT_FALSE(Make(At(kOpenAi))->RequiresToolCallReasoning());

  transcript::Message plain{.Role = "assistant", .Content = "hi"};
  transcript::Message with_call = plain;
  with_call.ToolCalls.push_back(transcript::ToolCall{.Id = "c", .Name = "n"});
  transcript::Message stored = plain;
  stored.ResponsesItems.push_back(R"({"type":"reasoning","id":"rs","encrypted_content":"x"})");
  EXPECT_FALSE(Make(At(kOpenAi))->RequiresAssistantReasoningReplay(with_call));
  EXPECT_TRUE(Make(At(kOpenAi))->RequiresAssistantReasoningReplay(stored));
  EXPECT_TRUE(Make(At(kDeepSeek))->RequiresAssistantReasoningReplay(with_call));
  EXPECT_FALSE(Make(At(kDeepSeek))->RequiresAssistantReasoningReplay(plain));
}

TEST(ClientTest, VisionAndModelInfo) {
  provider::Config listed = At(kDeepSeek);
  listed.Model = "deepseek-v4-pro";
  listed.ModelInfo = transcript::ModelInfo{.Id = "other", .InputModalities = {"text", "image"}};
  EXPECT_EQ(Make(listed)->ModelInfo().InputModalities, (std::vector<std::string>{"text"}));
  EXPECT_EQ(Make(listed)->ModelInfo().Id, "deepseek-v4-pro");

  provider::Config vision_model = At(kDeepSeek, {.Vision = true});
  vision_model.Model = "deepseek-v4-flash-vision-exp";
  EXPECT_TRUE(Make(vision_model)->Vision());

  // The image rule follows the URL requests are posted to, blanks or not.
  for (const char* request_url :
       {"https://api.deepseek.com/v1/responses", "  https://api.deepseek.com/v1/responses "}) {
    provider::Config routed = At(kOpenAi, {.RequestUrl = request_url, .Vision = true});
    EXPECT_FALSE(Make(routed)->Vision()) << request_url;
  }

  provider::Config wished = At(kOpenAi, {.Vision = true});
  EXPECT_EQ(Make(wished)->ModelInfo().InputModalities, (std::vector<std::string>{"text", "image"}));
  EXPECT_EQ(Make(At(kOpenAi))->ModelInfo().InputModalities, (std::vector<std::string>{"text"}));

  // Catalog facts decide over the "vision" key.
  provider::Config facts = At(kOpenAi, {.Vision = true});
  facts.ModelInfo = transcript::ModelInfo{.InputModalities = {"text"}};
  EXPECT_FALSE(Make(facts)->Vision());
}

TEST(ClientTest, RequestUrlAndIdentity) {
  EXPECT_EQ(Make(At("https://h.example/v1///"))->RequestUrl(), "https://h.example/v1/responses");
  EXPECT_EQ(Make(At("https://h.example/v1", {.RequestUrl = " https://x/y "}))->RequestUrl(),
            "https://x/y");

  auto a = Make(At(kOpenAi));
  auto b = Make(At(kOpenAi));
  std::string session = a->IdentityHeaders().Get("X-Opencode-Session");
  ASSERT_EQ(session.size(), std::string("quillmar-").size() + 26) << session;
  EXPECT_TRUE(session.starts_with("quillmar-"));
  EXPECT_EQ(session.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 9), std::string::npos);
  EXPECT_NE(session, b->IdentityHeaders().Get("X-Opencode-Session"));
  EXPECT_EQ(a->IdentityHeaders().Get("User-Agent"), "Quillmar");

  std::string identity = a->MissingToolCallReasoningWarningIdentity();
  using namespace std::string_literals;
  EXPECT_EQ(identity, "responses\0p\0https://api.openai.com/v1/responses\0m\0\0stateful\0"s);
  EXPECT_NE(identity,
            Make(At(kOpenAi, {.Effort = "high"}))->MissingToolCallReasoningWarningIdentity());
  EXPECT_NE(identity,
            Make(At(kOpenAi, {.Mode = "stateless"}))->MissingToolCallReasoningWarningIdentity());
}

TEST(ClientTest, WindowAndToolSearchAnswers) {
  auto deepseek = Make(At(kDeepSeek));
  EXPECT_TRUE(deepseek->SharesContextWindow());
  EXPECT_EQ(
      deepseek->SharedWindowInputPolicy(),
      (SharedWindowInputPolicy{.ReplaysOrdinaryReasoning = true, .ReplaysResponsesItems = true}));
  EXPECT_EQ(deepseek->ContextBudgetPolicy(),
            (ContextBudgetPolicy{.WindowMode = ContextWindowMode::kShared,
                                 .AutoOutputTokens = 384000,
                                 .MaxOutputTokens = 384000,
                                 .LimitMode = OutputLimitMode::kOmitWhenSafe}));
  EXPECT_EQ(Make(At(kOpenAi))->ContextBudgetPolicy(), ContextBudgetPolicy{});
  EXPECT_FALSE(Make(At(kOpenAi))->SharesContextWindow());

  provider::Config go = At("https://opencode.ai/zen/go/v1/");
  go.Model = "Grok-4.5";
  EXPECT_EQ(Make(go)->ContextBudgetPolicy(),
            (ContextBudgetPolicy{.WindowMode = ContextWindowMode::kShared,
                                 .AutoOutputTokens = 500000,
                                 .MaxOutputTokens = 500000,
                                 .LimitMode = OutputLimitMode::kAlways}));
  go.BaseUrl = "https://opencode.ai:8443/zen/go/v1";
  EXPECT_EQ(Make(go)->ContextBudgetPolicy(), ContextBudgetPolicy{});

  provider::Config tool_search = At(kOpenAi);
  tool_search.Model = " GPT-5.5-mini ";
  EXPECT_TRUE(Make(tool_search)->NativeToolSearchAvailable());
  tool_search.Model = "gpt-5.3";
  EXPECT_FALSE(Make(tool_search)->NativeToolSearchAvailable());
  provider::Config elsewhere = At("https://api.openai.com.evil.example/v1");
  elsewhere.Model = "gpt-5.4";
  EXPECT_FALSE(Make(elsewhere)->NativeToolSearchAvailable());
}

TEST(ClientTest, ProxySettings) {
  using netclient::ProxySpec;
  struct Case {
    const char* Name;
    ProxySpec Spec;
    const char* Error;  // "" when the client is built
  } cases[] = {
      {"absent means auto", ProxySpec{}, ""},
      {"off", ProxySpec{.Mode = "off"}, ""},
      {"custom in parts", ProxySpec{.Mode = "custom", .Server = "proxy.example", .Port = 3128}, ""},
      {"custom url", ProxySpec{.Mode = " Custom ", .Url = "SOCKS5H://u:pw@proxy.example:1080"}, ""},
      {"bad type", ProxySpec{.Mode = "custom", .Type = "ftp", .Server = "p", .Port = 1},
       "responses: network proxy type \"ftp\": must be http|https|socks5|socks5h"},
      {"bad url scheme", ProxySpec{.Mode = "custom", .Url = "ftp://p:1"},
       "responses: network proxy_url scheme \"ftp\": must be http|https|socks5|socks5h"},
      {"url without host", ProxySpec{.Mode = "custom", .Url = "http://:3128"},
       "responses: network proxy_url host is required"},
      {"no server", ProxySpec{.Mode = "custom", .Port = 3128},
       "responses: network proxy server is required when proxy_mode = custom"},
      {"port out of range", ProxySpec{.Mode = "custom", .Server = "p", .Port = 70000},
       "responses: network proxy port must be 1..65535"},
  };
  for (const Case& c : cases) {
    base::Result<ProviderPtr> made = NewFromConfig(At(kOpenAi, {.Proxy = c.Spec}));
    if (std::string_view(c.Error).empty()) {
      EXPECT_TRUE(made.has_value()) << c.Name << ": " << made.error().Message();
    } else {
      ASSERT_FALSE(made.has_value()) << c.Name;
      EXPECT_EQ(made.error().Message(), c.Error) << c.Name;
    }
  }
}

TEST(ClientTest, RegistersBothKinds) {
  FactoryRegistry registry;
  RegisterFactories(registry);
  EXPECT_EQ(registry.Kinds(), (std::vector<std::string>{"dashscope-responses", "responses"}));
  base::Result<ProviderPtr> made = registry.New("dashscope-responses", At(kDashScope));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->Name(), "p");
  EXPECT_EQ(ResolveContextBudgetPolicy(made->get()), ContextBudgetPolicy{});
  EXPECT_DEATH(RegisterFactories(registry), "provider: duplicate kind responses");
}

}  // namespace
}  // namespace quillmar::provider::responses
