// Construction of the chat client: URLs, vendor flags, effort rules, model
// facts, custom headers and extra body, capability answers.
#include "provider/openai/client.h"

#include <gtest/gtest.h>

#include "provider/capabilities.h"
#include "provider/registry.h"

namespace quillmar::provider::openai {
namespace {

Config MakeConfig(std::string base_url, std::string model, provider::Settings settings = {}) {
  Config config;
  config.Name = "p";
  config.BaseUrl = std::move(base_url);
  config.Model = std::move(model);
  config.Settings = std::move(settings);
  return config;
}

std::shared_ptr<Client> Make(Config config) {
  auto client = NewClient(config);
  EXPECT_TRUE(client.has_value()) << client.error().Message();
  return client ? *client : nullptr;
}

TEST(ChatClientTest, ChatAndPrefixUrls) {
  struct Case {
    std::string Name;
    std::string Base;
    provider::Settings Settings;
    std::string Chat;
    std::string Prefix;
  };
  const Case cases[] = {
      {"base with /v1/",
       "https://llm.example.com/v1/",
       {},
       "https://llm.example.com/v1/chat/completions",
       ""},
      {"chat_url loses its slashes",
       "https://a.test",
       {.ChatUrl = " https://b.test/x// "},
       "https://b.test/x",
       ""},
      {"request_url kept as given",
       "https://a.test",
       {.RequestUrl = "https://b.test/chat/"},
       "https://b.test/chat/",
       ""},
      {"tokenrhythm repeated suffix canonical",
       "https://API.tokenrhythm.com:443/v1/chat/completions/chat/completions",
       {},
       "https://api.tokenrhythm.com/v1/chat/completions",
       ""},
      {"tokenrhythm with query not canonical",
       "https://api.tokenrhythm.com/v1?x=1",
       {},
       "https://api.tokenrhythm.com/v1?x=1/chat/completions",
       ""},
      {"stepfun plan",
       "https://API.stepfun.com/step_plan",
       {},
       "https://api.stepfun.com/step_plan/v1/chat/completions",
       ""},
      {"stepfun without path",
       "https://api.stepfun.com",
       {},
       "https://api.stepfun.com/chat/completions",
       ""},
      {"deepseek prefix drops query and fragment",
       "https://api.deepseek.com",
       {.ChatUrl = "https://api.deepseek.com/v1/chat/completions?a=1#f"},
       "https://api.deepseek.com/v1/chat/completions?a=1#f",
       "https://api.deepseek.com/beta/chat/completions"},
      {"deepseek subdomain",
       "http://eu.deepseek.com:8080/",
       {},
       "http://eu.deepseek.com:8080/chat/completions",
       "http://eu.deepseek.com:8080/beta/chat/completions"},
      {"lookalike host is not deepseek",
       "https://api.notdeepseek.com",
       {},
       "https://api.notdeepseek.com/chat/completions",
       ""},
  };
  for (const Case& c : cases) {
    auto client = Make(MakeConfig(c.Base, "deepseek-v4-pro", c.Settings));
    ASSERT_NE(client, nullptr) << c.Name;
    EXPECT_EQ(client->Settings().ChatUrl, c.Chat) << c.Name;
    EXPECT_EQ(client->Settings().PrefixChatUrl, c.Prefix) << c.Name;
  }
}

TEST(ChatClientTest, EffortRules) {
  struct Case {
    std::string Name;
    std::string Base;
    std::string Model;
    provider::Settings Settings;
    std::string Effort;           // accepted effort, or
    std::string Error;            // the failure's text
    std::string Vocabulary = "";  // request efforts joined by blanks
    std::string Thinking = "";
  };
  auto effort = [](std::string e) { return provider::Settings{.Effort = std::move(e)}; };
  const std::string ds = "https://api.deepseek.com";
  const Case cases[] = {
      {"deepseek default", ds, "deepseek-chat", {}, "high", "", "high max"},
      {"deepseek off", ds, "deepseek-chat", effort("off"), "high", "", "high max"},
      {"deepseek v4 medium", ds, "deepseek-v4-pro", effort("medium"), "high", "", "high max low"},
      {"deepseek chat medium", ds, "deepseek-chat", effort("medium"), "",
       "openai: provider \"p\" uses DeepSeek thinking; effort must be low, high, max, or disabled"},
      {"deepseek chat low", ds, "deepseek-chat", effort("low"), "",
       "openai: provider \"p\" uses DeepSeek thinking; effort low requires deepseek-v4-flash, "
       "deepseek-v4-pro, "
       "deepseek-v4-flash-vision-exp, or explicit supported_efforts"},
      {"deepseek disabled", ds, "deepseek-chat", effort(" Disabled "), "", "", "", "disabled"},
      {"generic max", "https://x.test", "m", effort("max"), "high", "", "low medium high"},
      {"generic xhigh", "https://x.test", "m", effort("xhigh"), "",
       "openai: provider \"p\": effort must be low, medium, or high"},
      {"generic auto list is no list", "https://x.test", "m",
       provider::Settings{.Effort = "max", .SupportedEfforts = {"auto"}}, "high", "",
       "low medium high"},
      {"generic explicit list", "https://x.test", "m",
       provider::Settings{.Effort = "minimal", .SupportedEfforts = {"Minimal", "off", "high"}},
       "minimal", "", "Minimal high"},
      {"kimi k3 medium", "https://api.moonshot.ai/v1", "kimi-k3", effort("medium"), "",
       "openai: provider \"p\": effort \"medium\" is not listed in supported_efforts: [low high "
       "max]"},
      {"kimi k3 vocabulary", "https://api.moonshot.cn/v1", "Kimi-K3", {}, "", "", "low high max"},
      {"ollama xhigh", "https://ollama.com/v1", "m", effort("xhigh"), "max", "",
       "low medium high max"},
      {"ollama none", "https://ollama.com/v1", "m", effort("none"), "", "", "low medium high max"},
      {"ollama minimal", "https://ollama.com/v1", "m", effort("minimal"), "",
       "openai: provider \"p\" uses Ollama Cloud thinking; effort must be none, low, medium, high, "
       "or max"},
      {"minimax adaptive", "https://api.minimax.io/v1", "m", effort("adaptive"), "adaptive", ""},
      {"zhipu high", "https://open.bigmodel.cn/api", "glm-5", effort("high"), "",
       "openai: provider \"p\" uses Zhipu thinking; effort must be enabled or disabled"},
      {"protocol none", "https://api.deepseek.com", "m",
       provider::Settings{.Effort = "max", .ReasoningProtocol = "NONE"}, "", ""},
  };
  for (const Case& c : cases) {
    auto client = NewClient(MakeConfig(c.Base, c.Model, c.Settings));
    if (!c.Error.empty()) {
      ASSERT_FALSE(client.has_value()) << c.Name;
      EXPECT_EQ(client.error().Message(), c.Error) << c.Name;
      continue;
    }
    ASSERT_TRUE(client.has_value()) << c.Name << ": " << client.error().Message();
    const detail::Settings& s = (*client)->Settings();
    EXPECT_EQ(s.Effort, c.Effort) << c.Name;
    std::string vocabulary;
    for (const std::string& e : s.RequestEfforts) vocabulary += (vocabulary.empty() ? "" : " ") + e;
    EXPECT_EQ(vocabulary, c.Vocabulary) << c.Name;
    EXPECT_EQ(s.ThinkingType, c.Thinking) << c.Name;
  }
}

TEST(ChatClientTest, ConfigurationChecksAndCleaning) {
  EXPECT_EQ(NewClient(MakeConfig("", "m")).error().Message(),
            "openai: base_url is required for provider \"p\"");
  EXPECT_EQ(NewClient(MakeConfig("https://x.test", "")).error().Message(),
            "openai: model is required for provider \"p\"");

  provider::Settings settings{.Headers = {{" Authorization ", "Bearer x"},
                                          {"X-Mine", " v "},
                                          {"Host", "h"},
                                          {"X-Empty", " "}},
                              .ExtraBody = {{" top_p ", 0.5}, {"Stream", false}},
                              .Thinking = " ENABLED "};
  auto client = Make(MakeConfig("https://x.test/", "m", settings));
  const detail::Settings& s = client->Settings();
  EXPECT_EQ(s.Headers, (std::map<std::string, std::string>{{"X-Mine", "v"}}));
  EXPECT_EQ(s.ExtraBody, nlohmann::json({{"top_p", 0.5}}));
  EXPECT_EQ(client->OutputBudget(), 0);
  EXPECT_EQ(s.ThinkingType, "enabled");
  EXPECT_EQ(client->Name(), "p");
  EXPECT_EQ(s.BaseUrl, "https://x.test");
  EXPECT_EQ(s.IdentityHeaders.at("User-Agent"), "Quillmar");
  EXPECT_NE(s.IdentityHeaders.at("X-Opencode-Session"),
            Make(MakeConfig("https://x.test/", "m"))
                ->Settings()
                .IdentityHeaders.at("X-Opencode-Session"));

  auto gemini = Make(
      MakeConfig("https://generativelanguage.googleapis.com/v1beta/openai", " models/gemini-3 "));
  EXPECT_EQ(gemini->Settings().Model, "gemini-3");
}

TEST(ChatClientTest, VisionAndModelFacts) {
  struct Case {
    std::string Name;
    std::string Base;
    std::string Model;
    bool VisionKey;
    std::optional<transcript::ModelInfo> Facts;
    bool Want;
  };
  transcript::ModelInfo with_image{.InputModalities = {"text", "image"}};
  const Case cases[] = {
      {"deepseek pro declared", "https://api.deepseek.com", "deepseek-v4-pro", true, std::nullopt,
       false},
      {"deepseek vision model", "https://api.deepseek.com", "deepseek-v4-flash-vision-exp", true,
       std::nullopt, true},
      {"deepseek vision model, facts without image", "https://api.deepseek.com",
       "deepseek-v4-flash-vision-exp", true, transcript::ModelInfo{.InputModalities = {"text"}},
       false},
      {"generic facts with image", "https://x.test", "m", false, with_image, true},
      {"generic key", "https://x.test", "m", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Config config = MakeConfig(c.Base, c.Model, {.Vision = c.VisionKey});
    config.ModelInfo = c.Facts;
    auto client = Make(config);
    EXPECT_EQ(client->Settings().Vision, c.Want) << c.Name;
    transcript::ModelInfo info = client->ModelInfo();
    EXPECT_EQ(info.Id, c.Model) << c.Name;
    EXPECT_EQ(info.SupportsInput(transcript::kModalityImage), c.Want) << c.Name;
  }
}

TEST(ChatClientTest, ContextBudgetAndReasoningPolicies) {
  auto ds = Make(MakeConfig("https://api.deepseek.com", "deepseek-v4-pro"));
  auto ds_other = Make(MakeConfig("https://api.deepseek.com", "my-finetune"));
  auto ds_off =
      Make(MakeConfig("https://api.deepseek.com", "deepseek-v4-pro", {.Thinking = "disabled"}));
  auto glm = Make(MakeConfig("https://open.bigmodel.cn/api", "glm-5"));
  auto glm_off = Make(MakeConfig("https://open.bigmodel.cn/api", "glm-5", {.Effort = "disabled"}));
  auto kimi = Make(MakeConfig("https://api.moonshot.ai/v1", "kimi-k3"));
  auto enabled = Make(MakeConfig("https://x.test", "m", {.Thinking = "enabled"}));
  auto plain = Make(MakeConfig("https://x.test", "m"));

  struct Budget {
    std::string Name;
    std::shared_ptr<Client> Client;
    ContextBudgetPolicy Want;
  };
  const std::string opencode = "https://opencode.ai/zen/go/v1/";
  const Budget budgets[] = {
      {"deepseek",
       ds,
       {ContextWindowMode::kShared, 384000, 384000, OutputLimitMode::kOmitWhenSafe}},
      {"kimi k3", kimi, {ContextWindowMode::kShared, 131072, 131072, OutputLimitMode::kAlways}},
      {"plain", plain, {}},
      // The plan's model limits always bound the output there.
      {"opencode go model",
       Make(MakeConfig(opencode, " GLM-5.1 ")),
       {ContextWindowMode::kShared, 32768, 32768, OutputLimitMode::kAlways}},
      {"opencode go deepseek",
       Make(MakeConfig(opencode, "deepseek-v4-pro")),
       {ContextWindowMode::kShared, 384000, 384000, OutputLimitMode::kAlways}},
      {"opencode go kimi k3",
       Make(MakeConfig(opencode, "kimi-k3")),
       {ContextWindowMode::kShared, 131072, 131072, OutputLimitMode::kAlways}},
      {"opencode go unknown model", Make(MakeConfig(opencode, "glm-4")), {}},
      {"opencode anthropic route", Make(MakeConfig("https://opencode.ai/zen/go", "glm-5.1")), {}},
      {"opencode go over http", Make(MakeConfig("http://opencode.ai/zen/go/v1", "glm-5.1")), {}},
  };
  for (const Budget& b : budgets) {
    ASSERT_NE(b.Client, nullptr) << b.Name;
    EXPECT_EQ(b.Client->ContextBudgetPolicy(), b.Want) << b.Name;
  }
  EXPECT_TRUE(ds->SharesContextWindow());
  EXPECT_FALSE(plain->SharesContextWindow());

  struct Row {
    std::string Name;
    std::shared_ptr<Client> Client;
    bool ToolReasoning, Fallback, RoundTrip, Warn;
  };
  const Row rows[] = {
      {"deepseek", ds, true, true, false, true},
      {"deepseek unlisted model", ds_other, true, true, false, false},
      {"deepseek disabled", ds_off, false, false, false, false},
      {"glm", glm, false, true, true, false},
      {"glm disabled", glm_off, false, false, false, false},
      {"kimi k3", kimi, false, false, true, false},
      {"thinking enabled", enabled, true, true, false, true},
      {"plain", plain, false, false, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.Client->RequiresToolCallReasoning(), r.ToolReasoning) << r.Name;
    EXPECT_EQ(r.Client->AllowsEmptyReasoningFallback(), r.Fallback) << r.Name;
    EXPECT_EQ(r.Client->RequiresReasoningRoundTrip(), r.RoundTrip) << r.Name;
    EXPECT_EQ(r.Client->WarnOnMissingToolCallReasoning(), r.Warn) << r.Name;
    EXPECT_EQ(r.Client->ReasoningReplayCapabilities().EmptyFallback,
              r.Fallback ? "empty-field" : "")
        << r.Name;
    EXPECT_EQ(r.Client->ReasoningReplayCapabilities().Format, "chat-completions") << r.Name;
  }

  transcript::Message blank_with_calls;
  blank_with_calls.Role = "assistant";
  blank_with_calls.ReasoningContent = "  ";
  blank_with_calls.ToolCalls.push_back(transcript::ToolCall{.Id = "c", .Name = "n"});
  EXPECT_TRUE(ds->RequiresAssistantReasoningReplay(blank_with_calls));
  EXPECT_FALSE(ds_off->RequiresAssistantReasoningReplay(blank_with_calls));
  EXPECT_TRUE(kimi->RequiresAssistantReasoningReplay(transcript::Message{}));
  EXPECT_FALSE(plain->RequiresAssistantReasoningReplay(blank_with_calls));
  EXPECT_TRUE(enabled->RequiresAssistantReasoningReplay(blank_with_calls));

  auto effort_a = Make(MakeConfig("https://x.test", "m", {.Effort = "low"}));
  auto effort_b = Make(MakeConfig("https://x.test", "m", {.Effort = "high"}));
  Config spaced = MakeConfig("https://x.test", "m", {.Effort = "low"});
  spaced.Name = "  p ";
  EXPECT_NE(effort_a->MissingToolCallReasoningWarningIdentity(),
            effort_b->MissingToolCallReasoningWarningIdentity());
  EXPECT_EQ(effort_a->MissingToolCallReasoningWarningIdentity(),
            Make(spaced)->MissingToolCallReasoningWarningIdentity());
  EXPECT_EQ(effort_a->MissingToolCallReasoningWarningIdentity(),
            std::string("openai\0p\0https://x.test\0m\0openai\0\0low", 37));
}

TEST(ChatClientTest, RegisteredAsKindOpenAi) {
  FactoryRegistry registry;
  RegisterProvider(registry);
  auto provider = registry.New("openai", MakeConfig("https://x.test", "m"));
  ASSERT_TRUE(provider.has_value()) << provider.error().Message();
  EXPECT_EQ((*provider)->Name(), "p");
  EXPECT_FALSE(RequiresToolCallReasoning(provider->get()));
}

}  // namespace
}  // namespace quillmar::provider::openai
