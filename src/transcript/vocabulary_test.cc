#include <gtest/gtest.h>

#include "transcript/model_info.h"
#include "transcript/pricing.h"
#include "transcript/usage.h"

namespace quillmar::transcript {
namespace {

TEST(PricingTest, CostOfUsage) {
  Pricing pricing{/*CacheHit=*/0.1, /*Input=*/1, /*Output=*/2, "usd"};
  struct Case {
    const char* Name;
    Usage Usage;
    double Want;
  };
  auto usage = [](int64_t prompt, int64_t hit, int64_t miss, int64_t writes, double billed,
                  int64_t completion) {
    Usage u;
    u.PromptTokens = prompt;
    u.CacheHitTokens = hit;
    u.CacheMissTokens = miss;
    u.CacheWriteTokens = writes;
    u.CacheWriteBilledTokens = billed;
    u.CompletionTokens = completion;
    return u;
  };
  const Case cases[] = {
      {"no cache split", usage(1'000'000, 0, 0, 0, 0, 0), 1.0},
      {"hits without misses", usage(1'000'000, 400'000, 0, 0, 0, 0), 0.6 + 0.04},
      {"writes capped at uncached input", usage(1'000'000, 400'000, 0, 700'000, 0, 0), 0.6 + 0.04},
      {"explicit misses", usage(1'000'000, 250'000, 750'000, 0, 0, 1'000'000), 0.75 + 0.025 + 2},
      {"writes billed at input price", usage(1000, 0, 0, 100, 0, 0), 0.001},
      {"weighted writes", usage(1000, 0, 0, 100, 125, 0), (900 + 125) / 1e6},
      {"negative writes ignored", usage(1000, 0, 0, -5, 0, 0), 0.001},
      {"hits over prompt", usage(10, 20, 0, 0, 0, 0), 20 * 0.1 / 1e6},
  };
  for (const auto& c : cases) EXPECT_NEAR(pricing.Cost(c.Usage), c.Want, 1e-12) << c.Name;
  EXPECT_EQ(CostOf(nullptr, &cases[0].Usage), 0);
  EXPECT_EQ(CostOf(&pricing, nullptr), 0);
}

TEST(PricingTest, CurrencySymbols) {
  struct Case {
    const char* Currency;
    const char* Want;
  } cases[] = {
      {"EUR", "\u20ac"},     {"usd", "$"},
      {" US Dollars ", "$"}, {"gbp", "\u00a3"},
      {"rmb", "\u00a5"},     {"JPY", "\u00a5"},
      {"", "\u00a5"},        {"   ", "\u00a5"},
      {"chf", "CHF "},       {"points", "\u00a5"},
      {"\u20bf", "\u20bf"},  {"\uffe5", "\u00a5"},
      {"\u00a3", "\u00a3"},  {"US\u20b9", "US\u20b9"},
      {"c1f", "\u00a5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CurrencySymbol(c.Currency), c.Want) << '"' << c.Currency << '"';
  EXPECT_EQ(SymbolOf(nullptr), "\u00a5");
}

TEST(UsageTest, ContextFillPrefersTheLastRequest) {
  Usage usage;
  usage.PromptTokens = 900;
  EXPECT_EQ(usage.ContextFillTokens(), 900);
  usage.ContextPromptTokens = 300;
  EXPECT_EQ(usage.ContextFillTokens(), 300);
  EXPECT_EQ(usage.LatestPromptTokens(), 300);
}

TEST(UsageTest, JsonUsesFieldNamesAndOmitsOnlyUnknown) {
  Usage usage;
  usage.PromptTokens = 3;
  usage.CacheWriteBilledTokens = 1.25;
  usage.FinishReason = "stop";
  auto out = MarshalUsage(usage);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(
      *out,
      R"({"PromptTokens":3,"CompletionTokens":0,"TotalTokens":0,"CacheHitTokens":0,"CacheMissTokens":0,)"
      R"("CacheWriteTokens":0,"CacheWriteBilledTokens":1.25,"ReasoningTokens":0,"FinishReason":"stop",)"
      R"("Estimated":false,"RequestCount":0,"ContextPromptTokens":0,"ContextCompletionTokens":0,)"
      R"("ContextReasoningTokens":0,"ContextCacheHitTokens":0,"ContextCacheMissTokens":0})");
  usage.Unknown = true;
  out = MarshalUsage(usage);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->starts_with(R"({"unknown":true,"PromptTokens":3)")) << *out;
  auto back = UnmarshalUsage(*out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, usage);
}

TEST(ModelInfoTest, JsonAndModalities) {
  ModelInfo info;
  info.Id = "deepseek-chat";
  EXPECT_EQ(*MarshalModelInfo(info), R"({"id":"deepseek-chat"})");
  info.InputModalities = {"text", "image"};
  info.ContextWindow = 128000;
  info.Pricing = Pricing{0.1, 0.5, 2, "CNY"};
  EXPECT_TRUE(info.SupportsInput(kModalityImage));
  EXPECT_FALSE(info.SupportsInput("Image"));
  auto out = MarshalModelInfo(info);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            R"({"id":"deepseek-chat","input_modalities":["text","image"],"context_window":128000,)"
            R"("pricing":{"CacheHit":0.1,"Input":0.5,"Output":2,"Currency":"CNY"}})");
  auto back = UnmarshalModelInfo(*out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, info);
}

TEST(DescriptorTest, OnlyRefIsAlwaysWritten) {
  Descriptor d;
  d.Ref = "deepseek/deepseek-chat";
  EXPECT_EQ(*MarshalDescriptor(d), R"({"ref":"deepseek/deepseek-chat"})");
  d.Efforts = {"low", "high"};
  d.WarnOnMissingToolCallReasoning = true;
  d.InputPerMillion = 0.5;
  auto out = MarshalDescriptor(d);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(
      *out,
      R"({"ref":"deepseek/deepseek-chat","inputPerMillion":0.5,"efforts":["low","high"],"warnOnMissingToolCallReasoning":true})");
  EXPECT_EQ(*UnmarshalDescriptor(*out), d);
}

TEST(SelectionTest, AbsentAndEmptyEffortDiffer) {
  Selection absent{"m", std::nullopt};
  Selection empty{"m", std::string()};
  EXPECT_EQ(*MarshalSelection(absent), R"({"ref":"m"})");
  EXPECT_EQ(*MarshalSelection(empty), R"({"ref":"m","effort":""})");
  EXPECT_EQ(*UnmarshalSelection(R"({"ref":"m"})"), absent);
  EXPECT_EQ(*UnmarshalSelection(R"({"ref":"m","effort":""})"), empty);
}

}  // namespace
}  // namespace quillmar::transcript
