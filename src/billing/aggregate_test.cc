#include "billing/aggregate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace quillmar::billing {
namespace {

using namespace std::chrono;

const base::FakeClock& Today() {
  static const base::FakeClock kClock(base::WallTime(sys_days(2026y / September / 3) + 5h));
  return kClock;
}

// A complete stored quote with the given original and valuations (code, amount, source).
CostQuote Quote(
    const Money& original,
    const std::vector<std::tuple<std::string, std::string, std::string>>& valuations = {}) {
  CostQuote quote;
  quote.Original = original;
  for (const auto& [code, amount, source] : valuations) {
    quote.Valuations[code] =
        Valuation{.Money = {amount, code},
                  .Basis = source == "rate_card" ? "identity" : "official_table",
                  .Source = source,
                  .AsOf = "2026-09-01"};
  }
  quote.Selected = original;
  quote.Estimated = quote.CostComplete = quote.DisplayComplete = quote.Complete = true;
  quote.DisplayStatus = "matched";
  quote.AggregateMode = "single_currency";
  return quote;
}

CostQuote Cny(const char* amount, const char* usd = nullptr) {
  std::vector<std::tuple<std::string, std::string, std::string>> valuations = {
      {"CNY", amount, "rate_card"}};
  if (usd != nullptr) valuations.emplace_back("USD", usd, "cny-table");
  return Quote({amount, "CNY"}, valuations);
}

CostQuote Usd(const char* amount, const char* cny = nullptr) {
  std::vector<std::tuple<std::string, std::string, std::string>> valuations = {
      {"USD", amount, "rate_card"}};
  if (cny != nullptr) valuations.emplace_back("CNY", cny, "usd-table");
  return Quote({amount, "USD"}, valuations);
}

TEST(AggregateQuotesTest, SingleCurrencyWithoutDisplay) {
  const std::vector<CostQuote> quotes = {Cny("1.2"), Cny("0.3")};
  const CostQuote total = AggregateQuotes(quotes, "", Today());
  EXPECT_EQ(total.Original, (Money{"1.5", "CNY"}));
  EXPECT_EQ(total.Selected, (Money{"1.5", "CNY"}));
  EXPECT_EQ(total.Valuations.at("CNY").Money, (Money{"1.5", "CNY"}));
  EXPECT_TRUE(total.OriginalTotals.empty());
  EXPECT_EQ(total.DisplayStatus, "matched");
  EXPECT_EQ(total.AggregateMode, "single_currency");
  EXPECT_TRUE(total.Complete && total.DisplayComplete && total.CostComplete && total.Estimated);
  EXPECT_EQ(total.IncompleteReason, "");
  EXPECT_EQ(total.ModelRef, "");
  EXPECT_EQ(total.PricingFingerprint, "");
}

TEST(AggregateQuotesTest, DisplayOutcomes) {
  const struct {
    const char* Name;
    std::vector<CostQuote> Quotes;
    const char* Display;
    Money Original;
    std::vector<Money> OriginalTotals;
    std::optional<Money> Selected;
    const char* Status;
    const char* Mode;
    const char* Reason;
  } cases[] = {
      {"common valuation across currencies",
       {Cny("1", "0.14"), Usd("0.5", "3.5")},
       "usd",
       {"0", ""},
       {{"1", "CNY"}, {"0.5", "USD"}},
       Money{"0.64", "USD"},
       "matched",
       "common_valuation",
       ""},
      {"one quote lacks the display valuation",
       {Cny("1"), Usd("0.5", "3.5")},
       "USD",
       {"0", ""},
       {{"1", "CNY"}, {"0.5", "USD"}},
       std::nullopt,
       "bucketed",
       "currency_buckets",
       "currency_buckets"},
      {"mixed originals without display",
       {Cny("1", "0.14"), Usd("0.5", "3.5")},
       "",
       {"0", ""},
       {{"1", "CNY"}, {"0.5", "USD"}},
       std::nullopt,
       "bucketed",
       "currency_buckets",
       "currency_buckets"},
      {"display currency nobody valued",
       {Cny("2")},
       "EUR",
       {"2", "CNY"},
       {},
       Money{"2", "CNY"},
       "fallback_original",
       "single_currency",
       "display_unavailable"},
      {"display valued by every quote in one currency",
       {Cny("1", "0.14"), Cny("2", "0.28")},
       "USD",
       {"3", "CNY"},
       {},
       Money{"0.42", "USD"},
       "matched",
       "single_currency",
       ""},
      {"the original currency needs no valuation",
       {Cny("1", "0.14"), Quote({"2", "CNY"})},
       "cny",
       {"3", "CNY"},
       {},
       Money{"3", "CNY"},
       "matched",
       "single_currency",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const CostQuote total = AggregateQuotes(c.Quotes, c.Display, Today());
    EXPECT_EQ(total.Original, c.Original);
    EXPECT_EQ(total.OriginalTotals, c.OriginalTotals);
    EXPECT_EQ(total.Selected, c.Selected);
    EXPECT_EQ(total.DisplayStatus, c.Status);
    EXPECT_EQ(total.AggregateMode, c.Mode);
    EXPECT_EQ(total.IncompleteReason, c.Reason);
    EXPECT_TRUE(total.CostComplete);
    const bool complete = std::string_view(c.Status) == "matched";
    EXPECT_EQ(total.DisplayComplete, complete);
    EXPECT_EQ(total.Complete, complete);
  }
}

TEST(AggregateQuotesTest, AnIncompleteCostFactMakesTheTotalUnavailable) {
  CostQuote missing = Cny("0");
  missing.CostComplete = missing.DisplayComplete = missing.Complete = false;
  missing.Selected.reset();
  missing.DisplayStatus = "unavailable";
  missing.IncompleteReason = "missing_price_or_usage";
  const std::vector<CostQuote> quotes = {Cny("1"), missing, Cny("2")};
  const CostQuote total = AggregateQuotes(quotes, "", Today());
  EXPECT_FALSE(total.CostComplete || total.DisplayComplete || total.Complete);
  EXPECT_EQ(total.Selected, std::nullopt);
  EXPECT_EQ(total.DisplayStatus, "unavailable");
  EXPECT_EQ(total.IncompleteReason, "missing_price_or_usage");
  EXPECT_EQ(total.Original, (Money{"3", "CNY"})) << "the known costs are still summed";

  // With a blank reason the aggregate names its own.
  missing.Valuations.clear();
  missing.IncompleteReason.clear();
  const std::vector<CostQuote> unexplained = {missing};
  EXPECT_EQ(AggregateQuotes(unexplained, "", Today()).IncompleteReason, "incomplete_cost_fact");
}

TEST(AggregateQuotesTest, RateBandsModesAndDates) {
  CostQuote peak = Cny("1");
  peak.RateBand = "peak";
  peak.BillingMode = "payg";
  peak.RateDate = "2026-08-17";
  CostQuote off_peak = Cny("1");
  off_peak.RateBand = "off_peak";
  off_peak.BillingMode = "payg";
  off_peak.RateDate = "2026-09-01";
  CostQuote unbanded = Cny("1");
  unbanded.BillingMode = "subscription_equivalent";
  unbanded.LegacyEstimate = true;

  const std::vector<CostQuote> two = {peak, off_peak};
  const CostQuote mixed = AggregateQuotes(two, "", Today());
  EXPECT_EQ(mixed.RateBand, "mixed");
  EXPECT_EQ(mixed.BillingMode, "payg");
  EXPECT_EQ(mixed.RateDate, "2026-09-01");
  EXPECT_FALSE(mixed.LegacyEstimate);

  const std::vector<CostQuote> one = {off_peak, off_peak};
  EXPECT_EQ(AggregateQuotes(one, "", Today()).RateBand, "off_peak");

  const std::vector<CostQuote> three = {peak, off_peak, unbanded};
  const CostQuote with_unbanded = AggregateQuotes(three, "", Today());
  EXPECT_EQ(with_unbanded.RateBand, "");
  EXPECT_EQ(with_unbanded.BillingMode, "");
  EXPECT_TRUE(with_unbanded.LegacyEstimate);
}

TEST(AggregateQuotesTest, EmptyListIsNoUsage) {
  const CostQuote total = AggregateQuotes({}, " usd ", Today());
  EXPECT_EQ(total.Original, (Money{"0", "USD"}));
  EXPECT_TRUE(total.Valuations.empty());
  EXPECT_EQ(total.Selected, std::nullopt);
  EXPECT_TRUE(total.Estimated);
  EXPECT_FALSE(total.CostComplete || total.DisplayComplete || total.Complete);
  EXPECT_EQ(total.DisplayStatus, "unavailable");
  EXPECT_EQ(total.AggregateMode, "single_currency");
  EXPECT_EQ(total.IncompleteReason, "no_usage");
}

TEST(AggregateQuotesTest, MakesUpIdentityValuationsDatedToday) {
  const std::vector<CostQuote> quotes = {Quote({"1", "rmb"}), Quote({"2", "CNY"})};
  const CostQuote total = AggregateQuotes(quotes, "", Today());
  ASSERT_EQ(total.Valuations.size(), 1u);
  const Valuation& cny = total.Valuations.at("CNY");
  EXPECT_EQ(cny.Money, (Money{"3", "CNY"}));
  EXPECT_EQ(cny.Basis, "identity");
  EXPECT_EQ(cny.Source, "aggregate");
  EXPECT_EQ(cny.AsOf, "2026-09-03");
}

TEST(AggregateQuotesTest, OrderChangesNoSumOnlyWhichValuationLeads) {
  CostQuote stale = Usd("0.5", "3.5");
  stale.Valuations["CNY"].Stale = true;
  const std::vector<CostQuote> forward = {Cny("1", "0.14"), stale, Cny("0.25", "0.035")};
  const std::vector<CostQuote> backward = {Cny("0.25", "0.035"), stale, Cny("1", "0.14")};
  const std::vector<CostQuote> usd_first = {stale, Cny("1", "0.14"), Cny("0.25", "0.035")};
  const CostQuote a = AggregateQuotes(forward, "CNY", Today());
  const CostQuote b = AggregateQuotes(backward, "CNY", Today());
  const CostQuote c = AggregateQuotes(usd_first, "CNY", Today());
  for (const CostQuote* total : {&a, &b, &c}) {
    EXPECT_EQ(total->OriginalTotals, (std::vector<Money>{{"1.25", "CNY"}, {"0.5", "USD"}}));
    EXPECT_EQ(total->Valuations.at("CNY").Money, (Money{"4.75", "CNY"}));
    EXPECT_EQ(total->Valuations.at("USD").Money, (Money{"0.675", "USD"}));
    EXPECT_TRUE(total->Valuations.at("CNY").Stale);
    EXPECT_EQ(total->Selected, (Money{"4.75", "CNY"}));
    EXPECT_EQ(total->AggregateMode, "common_valuation");
  }
  EXPECT_EQ(a.Valuations.at("CNY").Source, "rate_card");
  EXPECT_EQ(c.Valuations.at("CNY").Source, "usd-table");
}

TEST(AggregateQuotesTest, StoredQuotesAreNormalisedAndUnparsableAmountsCountAsZero) {
  CostQuote legacy;
  legacy.Original = Money{"garbage", "CNY"};
  legacy.Complete = true;  // an old record with only the overall flag
  const std::vector<CostQuote> quotes = {legacy, Cny("2")};
  const CostQuote total = AggregateQuotes(quotes, "", Today());
  EXPECT_TRUE(total.CostComplete);
  EXPECT_EQ(total.Original, (Money{"2", "CNY"}));
  EXPECT_EQ(total.DisplayStatus, "matched");
}

}  // namespace
}  // namespace quillmar::billing
