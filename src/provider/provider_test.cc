#include <gtest/gtest.h>

#include "base/thread_set.h"
#include "provider/capabilities.h"
#include "provider/registry.h"
#include "provider/static_resolver.h"

namespace quillmar::provider {
namespace {

// A provider that streams the given texts, then done, from one producer task.
class FakeProvider : public Provider {
 public:
  explicit FakeProvider(std::string name, std::vector<std::string> texts = {})
      : name_(std::move(name)), texts_(std::move(texts)) {}
  std::string Name() const override { return name_; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context& ctx,
                                                        const Request&) override {
    base::Channel<transcript::Chunk> out;
    base::Result<void> started =
        producers_.Start(ctx, [out, texts = texts_, this](const base::Context& producer_ctx) {
          for (const std::string& text : texts) {
            if (!out.Send(producer_ctx, transcript::TextChunk(text))) {
              StoppedEarly = true;
              out.Close();
              return;
            }
          }
          (void)out.Send(producer_ctx, transcript::DoneChunk());
          out.Close();
        });
    if (!started) return base::Fail(started.error());
    return out;
  }
  base::ThreadSet& Producers() { return producers_; }
  std::atomic<bool> StoppedEarly{false};

 private:
  std::string name_;
  std::vector<std::string> texts_;
  base::ThreadSet producers_;
};

class PolicyProvider : public FakeProvider {
 public:
  PolicyProvider(std::string identity, bool shares, int64_t budget)
      : FakeProvider("policy"), identity_(std::move(identity)), shares_(shares), budget_(budget) {}
  provider::Capabilities Capabilities() const override {
    return {.RequiresToolCallReasoning = true,
            .MissingToolCallReasoningWarningIdentity = identity_,
            .SharesContextWindow = shares_,
            .OutputBudget = budget_};
  }

 private:
  std::string identity_;
  bool shares_;
  int64_t budget_;
};

class WarnProvider : public FakeProvider {
 public:
  WarnProvider() : FakeProvider(" warn ") {}
  provider::Capabilities Capabilities() const override {
    return {.RequiresToolCallReasoning = true,
            .RequiresReasoningRoundTrip = true,
            .WarnOnMissingToolCallReasoning = false,
            .ContextBudgetPolicy = provider::ContextBudgetPolicy{ContextWindowMode::kIndependent, 1,
                                                                 2, OutputLimitMode::kRequired}};
  }
};

TEST(RegistryTest, NewByExactKind) {
  FactoryRegistry registry;
  for (const char* kind : {"responses", "openai", "dashscope-responses", "anthropic"}) {
    registry.Register(kind, [](const Config& config) -> base::Result<ProviderPtr> {
      return std::make_shared<FakeProvider>(config.Name);
    });
  }
  Config config;
  config.Name = "deepseek";
  auto made = registry.New("openai", config);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ((*made)->Name(), "deepseek");

  auto unknown = registry.New("OpenAI", config);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(),
            "provider: unknown kind \"OpenAI\" (registered: [anthropic dashscope-responses openai "
            "responses])");
  EXPECT_FALSE(registry.New(" openai", config).has_value());
}

TEST(RegistryTest, FactoryErrorsAndNullProviders) {
  FactoryRegistry registry;
  base::Error refused = base::New("openai: base URL is required");
  registry.Register("failing", [&](const Config&) -> base::Result<ProviderPtr> { return base::Fail(refused); });
  registry.Register("null", [](const Config&) -> base::Result<ProviderPtr> { return ProviderPtr(); });
  auto failing = registry.New("failing", {});
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(), refused);
  auto null = registry.New("null", {});
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().Message(), "provider: factory \"null\" returned nil provider");
}

TEST(RegistryDeathTest, DuplicateKindStopsTheProgram) {
  EXPECT_DEATH(
      {
        FactoryRegistry registry;
        auto factory = [](const Config&) -> base::Result<ProviderPtr> { return ProviderPtr(); };
        registry.Register("openai", factory);
        registry.Register("openai", factory);
      },
      "provider: duplicate kind openai");
}

TEST(StaticResolverTest, ResolvesByExactOrSegmentMatch) {
  auto exact = std::make_shared<FakeProvider>("exact");
  auto deepseek = std::make_shared<FakeProvider>("deepseek");
  auto other = std::make_shared<FakeProvider>("other");
  StaticResolver resolver(
      {transcript::Descriptor{.Ref = "deepseek/deepseek-chat"}},
      {{"deepseek/deepseek-chat", deepseek}, {"deepseek-chat-v2/x", other}, {"kimi", exact}});
  struct Case {
    const char* Ref;
    const char* Want;  // provider name, or the error text
    bool Ok;
  } cases[] = {
      {"deepseek-chat", "deepseek", true},
      {"  kimi ", "exact", true},
      {"deepseek", "deepseek", true},
      {"deepseek-chat-v2", "other", true},
      {"chat", "unknown provider ref \"chat\"", false},
      {"  ", "provider selection ref is required", false},
  };
  for (const auto& c : cases) {
    auto got = resolver.Resolve(transcript::Selection{c.Ref, "high"});
    ASSERT_EQ(got.has_value(), c.Ok) << c.Ref;
    EXPECT_EQ(c.Ok ? (*got)->Name() : got.error().Message(), c.Want) << c.Ref;
  }
  EXPECT_EQ(resolver.Catalog().size(), 1u);
  EXPECT_EQ(ResolveWith(nullptr, transcript::Selection{"x"}).error().Message(),
            "provider resolver is nil");
  EXPECT_TRUE(CatalogOf(nullptr).empty());
}

TEST(StaticResolverTest, SeveralMatchesAlwaysPickTheSameKey) {
  std::map<std::string, ProviderPtr> providers;
  for (const char* key : {"zeta/m", "alpha/m", "m/beta", "mid/m"}) {
    providers[key] = std::make_shared<FakeProvider>(key);
  }
  StaticResolver resolver({}, providers);
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*resolver.Resolve({"m"}))->Name(), "alpha/m");
}

TEST(CapabilitiesTest, ProbesAnswerFixedValuesWhenTheProviderDoesNotSay) {
  FakeProvider plain("plain");
  PolicyProvider policy("  ", true, 0);
  WarnProvider warn;
  EXPECT_FALSE(RequiresToolCallReasoning(nullptr));
  EXPECT_FALSE(RequiresToolCallReasoning(&plain));
  EXPECT_TRUE(RequiresToolCallReasoning(&policy));
  EXPECT_TRUE(WarnOnMissingToolCallReasoning(&policy));
  EXPECT_FALSE(WarnOnMissingToolCallReasoning(&warn));
  EXPECT_TRUE(RequiresReasoningRoundTrip(&warn));
  EXPECT_FALSE(RequiresReasoningRoundTrip(&policy));
}

TEST(CapabilitiesTest, FingerprintByIdentityOrTypeAndName) {
  PolicyProvider named("vendor:deepseek", false, 0);
  PolicyProvider same_identity(" vendor:deepseek\n", true, 5);
  PolicyProvider blank("   ", false, 0);
  FakeProvider plain("policy");
  std::string fingerprint = MissingToolCallReasoningWarningFingerprint(&named);
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint, MissingToolCallReasoningWarningFingerprint(&same_identity));
  EXPECT_EQ(MissingToolCallReasoningWarningFingerprint(nullptr), "");
  // A blank identity falls back to the implementation type and the name:
  // same name, different types, different fingerprints.
  std::string by_type = MissingToolCallReasoningWarningFingerprint(&blank);
  EXPECT_NE(by_type, fingerprint);
  EXPECT_NE(by_type, MissingToolCallReasoningWarningFingerprint(&plain));
  EXPECT_EQ(ImplementationTypeName(blank), "quillmar::provider::(anonymous namespace)::PolicyProvider");
}

TEST(CapabilitiesTest, ContextBudgetPolicy) {
  EXPECT_EQ(ResolveContextBudgetPolicy(nullptr), ContextBudgetPolicy{});
  PolicyProvider shared_no_budget("", true, 0);
  EXPECT_EQ(ResolveContextBudgetPolicy(&shared_no_budget),
            (ContextBudgetPolicy{ContextWindowMode::kShared, 0, 0, OutputLimitMode::kOmitWhenSafe}));
  PolicyProvider shared_budget("", true, 8000);
  EXPECT_EQ(ResolveContextBudgetPolicy(&shared_budget),
            (ContextBudgetPolicy{ContextWindowMode::kShared, 8000, 8000, OutputLimitMode::kAlways}));
  PolicyProvider unshared_budget("", false, 8000);
  EXPECT_EQ(ResolveContextBudgetPolicy(&unshared_budget),
            (ContextBudgetPolicy{ContextWindowMode::kUnknown, 8000, 8000, OutputLimitMode::kOmitWhenSafe}));
  WarnProvider own;
  EXPECT_EQ(ResolveContextBudgetPolicy(&own),
            (ContextBudgetPolicy{ContextWindowMode::kIndependent, 1, 2, OutputLimitMode::kRequired}));
}

TEST(CapabilitiesTest, AutoOutputBudget) {
  EXPECT_EQ(AutoOutputBudget(false, "high"), 16384);
  EXPECT_EQ(AutoOutputBudget(true, " MAX "), 65536);
  EXPECT_EQ(AutoOutputBudget(true, "High"), 65536);
  EXPECT_EQ(AutoOutputBudget(true, ""), 32768);
  EXPECT_EQ(AutoOutputBudget(true, "medium"), 32768);
}

TEST(ProviderStreamTest, CancelledConsumerNeverLeavesTheProducerBlocked) {
  auto provider = std::make_shared<FakeProvider>("p", std::vector<std::string>(100, "x"));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto stream = provider->Stream(ctx, Request{});
  ASSERT_TRUE(stream.has_value());
  std::optional<transcript::Chunk> first = stream->Recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Text, "x");
  // The consumer stops reading and cancels; the producer gives up its send
  // and closes the channel.
  cancel();
  while (stream->Recv().has_value()) {
  }
  EXPECT_TRUE(stream->Closed());
  // Starting another stream joins the finished producer.
  auto next = provider->Stream(base::Background(), Request{});
  ASSERT_TRUE(next.has_value());
  size_t chunks = 0;
  while (auto chunk = next->Recv()) ++chunks;
  EXPECT_EQ(chunks, 101u);
  EXPECT_TRUE(provider->StoppedEarly);
}

}  // namespace
}  // namespace quillmar::provider
