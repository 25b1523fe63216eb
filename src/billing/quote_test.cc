#include "billing/quote.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "base/clock.h"
#include "base/text.h"
#include "base/time_format.h"

namespace quillmar::billing {
namespace {

using namespace std::chrono;

base::WallTime Utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return base::WallTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) +
                        seconds(s));
}

const std::string kSchedule(kDeepSeekScheduleId);
const std::string kDeepSeekDoc = OfficialCatalog()[0].DocUrl;

// One million prompt tokens of which 200 000 cache hits (no miss count) and
// 1 000 completion tokens: cost = 0.8 × input + 0.2 × cache hit + 0.001 × output.
UsageTokens StandardUsage() {
  return UsageTokens{
      .PromptTokens = 1'000'000, .CompletionTokens = 1'000, .CacheHitTokens = 200'000};
}

TEST(OriginalCostAmountTest, FollowsTheTokenRules) {
  const RateCard rates{.CacheHit = 0.1, .Input = 3, .Output = 9, .Currency = "CNY"};
  const struct {
    const char* Name;
    UsageTokens Usage;
    std::int64_t Nanos;
  } cases[] = {
      {"hits without a miss count", StandardUsage(), 2'429'000'000},
      // (700 000 × 3 + 200 000 × 0.1 + 1 000 × 9) / 10^6
      {"the miss count wins over prompt minus hits",
       {.PromptTokens = 1'000'000,
        .CompletionTokens = 1'000,
        .CacheHitTokens = 200'000,
        .CacheMissTokens = 700'000},
       2'129'000'000},
      // Writes are capped at the 1 000 uncached tokens, then billed as 1 250.
      {"cache writes capped then billed",
       {.PromptTokens = 1'000, .CacheWriteTokens = 2'000, .CacheWriteBilledTokens = 1'250},
       3'750'000},
      {"cache writes billed as counted",
       {.PromptTokens = 1'000, .CacheWriteTokens = 400},
       3'000'000},
      {"negative writes count as none",
       {.PromptTokens = 1'000, .CacheWriteTokens = -5, .CacheWriteBilledTokens = 99},
       3'000'000},
      {"all input from the cache", {.PromptTokens = 1'000, .CacheHitTokens = 1'000}, 100'000},
      {"hits above the prompt count use the miss count",
       {.PromptTokens = 100, .CacheHitTokens = 500, .CacheMissTokens = 0},
       50'000},
      {"only output", {.CompletionTokens = 2'000}, 18'000'000},
      {"no usage", {}, 0},
      {"absurd counts do not overflow",
       {.PromptTokens = INT64_MAX, .CacheHitTokens = INT64_MAX, .CacheMissTokens = INT64_MAX},
       INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OriginalCostAmount(rates, c.Usage).Nanos(), c.Nanos) << c.Name;
  }
}

struct Figure {
  const char* Amount;
  const char* Basis;
};

struct BuildCase {
  const char* Name;
  QuoteInput Input;
  Money Original;
  std::map<std::string, Figure> Valuations;
  const char* Band = "";
  const char* RatedAt = "";
  std::string CatalogSource = "";
};

QuoteInput Input(RateCard rates, base::WallTime at) {
  QuoteInput input;
  input.Usage = StandardUsage();
  input.Rates = std::move(rates);
  input.OccurredAt = at;
  return input;
}

QuoteInput WithIdentity(QuoteInput input, std::string provider, std::string model,
                        std::string schedule = "") {
  input.ProviderKind = std::move(provider);
  input.ModelId = std::move(model);
  input.ScheduleId = std::move(schedule);
  return input;
}

QuoteInput WithModelRef(QuoteInput input, std::string ref, std::string schedule = "") {
  input.ModelRef = std::move(ref);
  input.ScheduleId = std::move(schedule);
  return input;
}

// Hand-computed figures for each price list of the catalog and for prices
// it does not know.
TEST(BuildQuoteTest, PricesEachRateCard) {
  const base::WallTime peak = Utc(2026, 8, 17, 2, 0);
  const base::WallTime off_peak = Utc(2026, 8, 17, 12, 0);
  const base::WallTime before = Utc(2026, 8, 16, 15, 59, 59);
  const RateCard flash_peak{0.1, 3, 9, "CNY"};
  const std::vector<CatalogEntry> rows = OfficialCatalog();
  QuoteInput subscription = WithIdentity(Input({0.02, 1, 2, "CNY"}, peak), "mimo", "mimo-v2.5");
  subscription.BillingMode = " subscription_equivalent ";
  QuoteInput configured_source =
      WithIdentity(Input({0.04, 2, 8, "CNY"}, peak), "longcat", "LongCat-2.0");
  configured_source.CatalogSource = " provider_preset ";

  const BuildCase cases[] = {
      {"deepseek flash scheduled, peak hour",
       WithIdentity(Input(flash_peak, peak), "deepseek", "deepseek-v4-flash", kSchedule),
       {"2.429", "CNY"},
       {{"CNY", {"2.429", "identity"}}, {"USD", {"0.35612", "official_table"}}},
       "peak",
       "2026-08-17T02:00:00Z",
       kDeepSeekDoc},
      {"deepseek flash scheduled, off-peak hour",
       WithIdentity(Input(flash_peak, off_peak), "deepseek", "deepseek-v4-flash", kSchedule),
       {"1.2145", "CNY"},
       {{"CNY", {"1.2145", "identity"}}, {"USD", {"0.17806", "official_table"}}},
       "off_peak",
       "2026-08-17T12:00:00Z",
       kDeepSeekDoc},
      {"deepseek flash scheduled, before the switch",
       WithIdentity(Input(flash_peak, before), "deepseek", "deepseek-v4-flash", kSchedule),
       {"0.806", "CNY"},
       {{"CNY", {"0.806", "identity"}}, {"USD", {"0.11284", "official_table"}}},
       "",
       "2026-08-16T15:59:59Z",
       kDeepSeekDoc},
      {"deepseek pro in USD by model reference, off-peak",
       WithModelRef(Input({0.044, 1.32, 3.96, "USD"}, off_peak), "deepseek/deepseek-v4-pro",
                    kSchedule),
       {"0.53438", "USD"},
       {{"USD", {"0.53438", "identity"}}, {"CNY", {"3.6435", "official_table"}}},
       "off_peak",
       "2026-08-17T12:00:00Z",
       kDeepSeekDoc},
      {"deepseek pro without a schedule",
       WithIdentity(Input({0.3, 9, 27, "CNY"}, off_peak), "deepseek", "deepseek-v4-pro"),
       {"7.287", "CNY"},
       {{"CNY", {"7.287", "identity"}}, {"USD", {"1.06876", "official_table"}}},
       "",
       "",
       kDeepSeekDoc},
      {"deepseek flash card without currency",
       WithIdentity(Input({0.1, 3, 9, ""}, peak), "deepseek", "deepseek-v4-flash"),
       {"2.429", "CNY"},
       {{"CNY", {"2.429", "identity"}}, {"USD", {"0.35612", "official_table"}}},
       "",
       "",
       kDeepSeekDoc},
      {"longcat in CNY, provider from the model name",
       WithModelRef(Input({0.04, 2, 8, "CNY"}, peak), "LongCat-2.0"),
       {"1.616", "CNY"},
       {{"CNY", {"1.616", "identity"}}, {"USD", {"0.2424", "official_table"}}},
       "",
       "",
       rows[18].DocUrl},
      {"longcat in USD, provider kind containing the family",
       WithIdentity(Input({0.006, 0.3, 1.2, "usd"}, peak), "LongCat-Official", "LongCat-2.0"),
       {"0.2424", "USD"},
       {{"USD", {"0.2424", "identity"}}, {"CNY", {"1.616", "official_table"}}},
       "",
       "",
       rows[19].DocUrl},
      {"mimo v2.5 pro",
       WithIdentity(Input({0.025, 3, 6, "rmb"}, peak), "xiaomi-mimo", "mimo-v2.5-pro"),
       {"2.411", "CNY"},
       {{"CNY", {"2.411", "identity"}}},
       "",
       "",
       rows[20].DocUrl},
      {"mimo v2.5 as a subscription equivalent",
       subscription,
       {"0.806", "CNY"},
       {{"CNY", {"0.806", "identity"}}},
       "",
       "",
       rows[21].DocUrl},
      {"mimo v2 flash",
       WithModelRef(Input({0.07, 0.7, 2.1, "CNY"}, peak), "mimo/mimo-v2-flash"),
       {"0.5761", "CNY"},
       {{"CNY", {"0.5761", "identity"}}},
       "",
       "",
       rows[22].DocUrl},
      {"configured catalog source is kept",
       configured_source,
       {"1.616", "CNY"},
       {{"CNY", {"1.616", "identity"}}, {"USD", {"0.2424", "official_table"}}},
       "",
       "",
       "provider_preset"},
      {"prices the catalog does not know",
       WithIdentity(Input({1, 2, 3, "USD"}, peak), "openai", "gpt-x"),
       {"1.803", "USD"},
       {{"USD", {"1.803", "identity"}}}},
      {"known model at other prices",
       WithIdentity(Input({0.1, 3, 9.5, "CNY"}, peak), "deepseek", "deepseek-v4-flash"),
       {"2.4295", "CNY"},
       {{"CNY", {"2.4295", "identity"}}}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const CostQuote quote = BuildQuote(c.Input);
    EXPECT_EQ(quote.Original, c.Original);
    ASSERT_EQ(quote.Valuations.size(), c.Valuations.size());
    for (const auto& [code, figure] : c.Valuations) {
      ASSERT_TRUE(quote.Valuations.contains(code)) << code;
      const Valuation& valuation = quote.Valuations.at(code);
      EXPECT_EQ(valuation.Money, (Money{figure.Amount, code})) << code;
      EXPECT_EQ(valuation.Basis, figure.Basis) << code;
      EXPECT_EQ(valuation.AsOf, c.Input.OccurredAt == before ? "2026-08-16" : "2026-08-17");
      if (std::string_view(figure.Basis) == "identity") {
        const std::string configured(base::TrimSpace(c.Input.CatalogSource));
        EXPECT_EQ(valuation.Source, configured.empty() ? "rate_card" : configured);
      }
    }
    EXPECT_EQ(quote.RateBand, c.Band);
    EXPECT_EQ(quote.RatedAt, c.RatedAt);
    EXPECT_EQ(quote.CatalogSource, c.CatalogSource);
    EXPECT_EQ(quote.Selected, quote.Original);
    EXPECT_TRUE(quote.Estimated && quote.CostComplete && quote.DisplayComplete && quote.Complete);
    EXPECT_EQ(quote.DisplayStatus, "matched");
    EXPECT_EQ(quote.AggregateMode, "single_currency");
    EXPECT_EQ(quote.IncompleteReason, "");
  }
}

TEST(BuildQuoteTest, ScheduledQuoteRecomputesTheFingerprint) {
  QuoteInput input = WithIdentity(Input({0.1, 3, 9, "CNY"}, Utc(2026, 8, 17, 12, 0)), "deepseek",
                                  "deepseek-v4-flash", kSchedule);
  input.PricingFingerprint = "configured";
  input.ModelRef = " deepseek/deepseek-v4-flash ";
  input.UsageSource = " planner ";
  EXPECT_EQ(BuildQuote(input).PricingFingerprint, PricingFingerprint("CNY", 0.05, 1.5, 4.5));
  EXPECT_EQ(BuildQuote(input).ModelRef, "deepseek/deepseek-v4-flash");
  EXPECT_EQ(BuildQuote(input).UsageSource, "planner");

  // Unscheduled, the configured fingerprint stands; blank, it is computed.
  input.ScheduleId.clear();
  EXPECT_EQ(BuildQuote(input).PricingFingerprint, "configured");
  input.PricingFingerprint = "  ";
  EXPECT_EQ(BuildQuote(input).PricingFingerprint, PricingFingerprint("CNY", 0.1, 3, 9));
  EXPECT_EQ(BuildQuote(input).BillingMode, "payg");
}

TEST(BuildQuoteTest, ZeroTimeMeansNow) {
  const base::FakeClock clock(Utc(2026, 8, 17, 2, 30, 15) + nanoseconds(500));
  QuoteInput input = WithIdentity(Input({0.1, 3, 9, "CNY"}, base::kZeroTime), "deepseek",
                                  "deepseek-v4-flash", kSchedule);
  const CostQuote quote = BuildQuote(input, clock);
  EXPECT_EQ(quote.RatedAt, "2026-08-17T02:30:15.0000005Z");
  EXPECT_EQ(quote.RateBand, "peak");
  EXPECT_EQ(quote.Valuations.at("CNY").AsOf, "2026-08-17");
}

TEST(BuildQuoteTest, DisplaySelection) {
  const base::WallTime at = Utc(2026, 9, 1, 12, 0);
  const QuoteInput official =
      WithIdentity(Input({0.3, 9, 27, "CNY"}, at), "deepseek", "deepseek-v4-pro");
  const QuoteInput unofficial = WithIdentity(Input({1, 2, 3, "CNY"}, at), "custom", "model");
  const struct {
    const char* Name;
    QuoteInput Input;
    const char* Display;
    const char* DisplayFallback;
    std::optional<Money> Selected;
    bool Complete;
    const char* Status;
    const char* Reason;
  } cases[] = {
      {"official in the other currency", official, "usd", "", Money{"1.06876", "USD"}, true,
       "matched", ""},
      {"request currency before the fallback currency", official, "USD", "CNY",
       Money{"1.06876", "USD"}, true, "matched", ""},
      {"fallback currency when the request names none", official, " ", "USD",
       Money{"1.06876", "USD"}, true, "matched", ""},
      {"own currency", official, "rmb", "", Money{"7.287", "CNY"}, true, "matched", ""},
      {"not official", unofficial, "USD", "", Money{"1.803", "CNY"}, false, "fallback_original",
       "display_unavailable"},
      {"no valuation in EUR", official, "EUR", "", Money{"7.287", "CNY"}, false,
       "fallback_original", "display_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QuoteInput input = c.Input;
    input.Display.Currency = c.Display;
    input.DisplayCurrency = c.DisplayFallback;
    const CostQuote quote = BuildQuote(input);
    EXPECT_EQ(quote.Selected, c.Selected);
    EXPECT_TRUE(quote.CostComplete);
    EXPECT_EQ(quote.DisplayComplete, c.Complete);
    EXPECT_EQ(quote.Complete, c.Complete);
    EXPECT_EQ(quote.DisplayStatus, c.Status);
    EXPECT_EQ(quote.IncompleteReason, c.Reason);
  }
}

TEST(BuildQuoteTest, MissingUsageMakesTheCostUnavailable) {
  QuoteInput input = WithIdentity(Input({0.3, 9, 27, "USD"}, Utc(2026, 9, 1, 12, 0)), "deepseek",
                                  "deepseek-v4-pro");
  input.Usage = UsageTokens{};
  input.Display.Currency = "USD";
  const CostQuote quote = BuildQuote(input);
  EXPECT_EQ(quote.Original, (Money{"0", "USD"}));
  EXPECT_FALSE(quote.Selected.has_value());
  EXPECT_FALSE(quote.CostComplete || quote.DisplayComplete || quote.Complete);
  EXPECT_EQ(quote.DisplayStatus, "unavailable");
  EXPECT_EQ(quote.IncompleteReason, "missing_price_or_usage");

  // Billed cache writes alone are usage.
  input.Usage.CacheWriteBilledTokens = 10;
  EXPECT_TRUE(BuildQuote(input).CostComplete);
}

CostQuote TwoCurrencyQuote() {
  CostQuote quote;
  quote.Original = Money{"2", "CNY"};
  quote.Valuations["CNY"] = Valuation{.Money = {"2", "CNY"}, .Basis = "identity"};
  quote.Valuations["USD"] = Valuation{.Money = {"0.3", "USD"}, .Basis = "official_table"};
  quote.CostComplete = true;
  return quote;
}

TEST(CostQuoteTest, SelectForDisplay) {
  const CostQuote quote = TwoCurrencyQuote();
  EXPECT_EQ(quote.SelectForDisplay("usd"), (Money{"0.3", "USD"}));
  EXPECT_EQ(quote.SelectForDisplay(""), quote.Original);
  EXPECT_EQ(quote.SelectForDisplay("\u00A5"), quote.Original);
  EXPECT_EQ(quote.SelectForDisplay("EUR"), std::nullopt);

  CostQuote bare;
  bare.Original = Money{"1", "cny"};
  EXPECT_EQ(bare.SelectForDisplay("RMB"), bare.Original);
  EXPECT_EQ(bare.SelectForDisplay("USD"), std::nullopt);
}

TEST(CostQuoteTest, WithSelected) {
  CostQuote quote = TwoCurrencyQuote();
  quote.IncompleteReason = "display_unavailable";
  quote.DisplayStatus = "fallback_original";

  const CostQuote usd = quote.WithSelected("USD");
  EXPECT_EQ(usd.Selected, (Money{"0.3", "USD"}));
  EXPECT_TRUE(usd.Complete);
  EXPECT_EQ(usd.IncompleteReason, "");
  EXPECT_EQ(usd.DisplayStatus, "fallback_original");
  EXPECT_EQ(quote.Selected, std::nullopt) << "the original quote is left alone";

  const CostQuote eur = usd.WithSelected("EUR");
  EXPECT_EQ(eur.Selected, std::nullopt);
  EXPECT_FALSE(eur.Complete);
  EXPECT_EQ(eur.IncompleteReason, "display_unavailable");
  EXPECT_EQ(quote.WithSelected("EUR").IncompleteReason, "display_unavailable");

  // Without a complete cost fact a selection does not make the quote complete.
  CostQuote missing = TwoCurrencyQuote();
  missing.CostComplete = false;
  missing.IncompleteReason = "missing_price_or_usage";
  const CostQuote selected = missing.WithSelected("USD");
  EXPECT_TRUE(selected.Selected.has_value());
  EXPECT_FALSE(selected.Complete);
  EXPECT_EQ(selected.IncompleteReason, "missing_price_or_usage");
}

TEST(CostQuoteTest, CompleteCostFact) {
  const auto with = [](auto change) {
    CostQuote quote = TwoCurrencyQuote();
    quote.CostComplete = false;
    change(quote);
    return detail::QuoteHasCompleteCostFact(quote);
  };
  EXPECT_TRUE(with([](CostQuote& q) {
    q.CostComplete = true;
    q.IncompleteReason = "no_price";
  }));
  EXPECT_FALSE(with([](CostQuote& q) { q.IncompleteReason = "legacy_invalid_amount"; }));
  EXPECT_FALSE(with([](CostQuote& q) {
    q.Complete = true;
    q.IncompleteReason = "mixed_original_currencies";
  }));
  EXPECT_TRUE(with([](CostQuote& q) {
    q.Complete = true;
    q.Valuations.clear();
  }));
  EXPECT_TRUE(with([](CostQuote& q) { q.IncompleteReason = "display_unavailable"; }));
  EXPECT_FALSE(with([](CostQuote& q) { q.Valuations.erase("CNY"); }));
  EXPECT_FALSE(with([](CostQuote& q) { q.Valuations["CNY"].Money.Currency = "USD"; }));
  EXPECT_FALSE(with([](CostQuote& q) { q.Original.Currency = " "; }));
}

TEST(NormalizeQuoteTest, MakesStoredQuotesConsistent) {
  const struct {
    const char* Name;
    CostQuote Stored;
    bool Cost, Display;
    const char* Status;
    const char* Mode;
    const char* Band;
  } cases[] = {
      {"only complete",
       {.Original = {"1", "CNY"}, .Complete = true},
       true,
       true,
       "matched",
       "",
       ""},
      {"unknown texts cleared",
       {.Original = {"1", "CNY"},
        .DisplayStatus = "shown",
        .AggregateMode = "sum",
        .RateBand = "night"},
       false,
       false,
       "fallback_original",
       "",
       ""},
      {"no currency", {.Original = {"1", ""}}, false, false, "unavailable", "", ""},
      {"no amount text", {.Original = {"", "CNY"}}, false, false, "unavailable", "", ""},
      {"no price",
       {.Original = {"1", "CNY"}, .IncompleteReason = "no_price"},
       false,
       false,
       "unavailable",
       "",
       ""},
      {"two original totals",
       {.Original = {"0", ""},
        .OriginalTotals = {{"1", "CNY"}, {"1", "USD"}},
        .DisplayStatus = "bucketed",
        .RateBand = "mixed"},
       false,
       false,
       "bucketed",
       "currency_buckets",
       "mixed"},
      {"a selection",
       {.Original = {"1", "CNY"},
        .Selected = Money{"1", "CNY"},
        .CostComplete = true,
        .DisplayComplete = true,
        .RateBand = "off_peak"},
       true,
       true,
       "fallback_original",
       "single_currency",
       "off_peak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const CostQuote quote = NormalizeQuote(c.Stored);
    EXPECT_EQ(quote.CostComplete, c.Cost);
    EXPECT_EQ(quote.DisplayComplete, c.Display);
    EXPECT_EQ(quote.Complete, c.Display);
    EXPECT_EQ(quote.DisplayStatus, c.Status);
    EXPECT_EQ(quote.AggregateMode, c.Mode);
    EXPECT_EQ(quote.RateBand, c.Band);
  }
  // Complete always follows DisplayComplete.
  EXPECT_FALSE(NormalizeQuote(CostQuote{.CostComplete = true, .Complete = true}).Complete);
}

TEST(CostQuoteTest, LegacyAccessors) {
  CostQuote quote = TwoCurrencyQuote();
  EXPECT_EQ(quote.LegacyCostFloat(), 2.0);
  EXPECT_EQ(quote.LegacyCurrencySymbol(), "\u00A5");
  EXPECT_EQ(quote.LegacyCurrencyCode(), "CNY");
  quote.Selected = Money{"0.3", "usd"};
  EXPECT_EQ(quote.LegacyCostFloat(), 0.3);
  EXPECT_EQ(quote.LegacyCurrencySymbol(), "$");
  EXPECT_EQ(quote.LegacyCurrencyCode(), "USD");
  quote.Selected = Money{"0.5", ""};
  EXPECT_EQ(quote.LegacyCostFloat(), 0.5);
  EXPECT_EQ(quote.LegacyCurrencyCode(), "CNY");
  EXPECT_EQ(DisplayRequest{.Currency = " rmb "}.NormalizedCurrency(), "CNY");
}

}  // namespace
}  // namespace quillmar::billing
