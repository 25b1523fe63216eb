#include "billing/ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "billing/ledger_json.h"

namespace quillmar::billing {
namespace {

using namespace std::chrono;

const base::WallTime kNoon = base::WallTime(sys_days(2026y / September / 1) + 12h);

CostQuote Priced(const char* amount, const char* currency, std::string model = "deepseek/v4") {
  CostQuote quote;
  quote.Original = Money{amount, currency};
  quote.Valuations[currency] = Valuation{.Money = {amount, currency}, .Basis = "identity"};
  quote.Selected = quote.Original;
  quote.Estimated = quote.CostComplete = quote.DisplayComplete = quote.Complete = true;
  quote.DisplayStatus = "matched";
  quote.AggregateMode = "single_currency";
  quote.ModelRef = std::move(model);
  quote.UsageSource = "executor";
  quote.PricingFingerprint = "fp";
  quote.RatedAt = "2026-09-01T12:00:00Z";
  return quote;
}

const UsageTokens kUsage{
    .PromptTokens = 1'000, .CompletionTokens = 100, .CacheHitTokens = 200, .CacheMissTokens = 800};

TEST(QuoteLedgerTest, SameKeyMergesIntoOneEntry) {
  Ledger ledger;
  ledger.Add(kUsage, Priced("1.2", "CNY"), kNoon);
  ledger.Add(kUsage, Priced("0.3", "CNY"), kNoon + 1min);
  EXPECT_EQ(ledger.Version, 1);
  ASSERT_EQ(ledger.Entries.size(), 1u);
  const LedgerEntry& entry = ledger.Entries.begin()->second;
  EXPECT_EQ(entry.Key, "deepseek/v4|executor|fp|");
  EXPECT_EQ(entry.RequestCount, 2);
  EXPECT_EQ(entry.Quote.Original, (Money{"1.5", "CNY"}));
  EXPECT_EQ(entry.Quote.Valuations.at("CNY").Money, (Money{"1.5", "CNY"}));
  EXPECT_EQ(entry.Quote.RatedAt, "");
  EXPECT_EQ(entry.Quote.DisplayStatus, "matched");
  EXPECT_TRUE(entry.Quote.CostComplete && entry.Quote.DisplayComplete);
  EXPECT_EQ(entry.PromptTokens, 2'000);
  EXPECT_EQ(entry.CompletionTokens, 200);
  EXPECT_EQ(entry.TotalTokens, 2'200);
  EXPECT_EQ(entry.CacheHitTokens, 400);
  EXPECT_EQ(entry.CacheMissTokens, 1'600);
  EXPECT_EQ(entry.OccurredAt, kNoon + 1min);
}

TEST(QuoteLedgerTest, MixedCurrenciesBecomeBuckets) {
  Ledger ledger;
  ledger.Add(kUsage, Priced("1", "CNY"), kNoon);
  ledger.Add(kUsage, Priced("0.5", "USD"), kNoon);
  const CostQuote& quote = ledger.Entries.begin()->second.Quote;
  EXPECT_EQ(quote.OriginalTotals, (std::vector<Money>{{"1", "CNY"}, {"0.5", "USD"}}));
  EXPECT_EQ(quote.DisplayStatus, "bucketed");
  EXPECT_EQ(quote.AggregateMode, "currency_buckets");
  EXPECT_EQ(quote.IncompleteReason, "mixed_original_currencies");
  EXPECT_TRUE(quote.CostComplete);
  EXPECT_FALSE(quote.DisplayComplete);
  EXPECT_EQ(quote.Valuations.size(), 2u);

  ledger.Add(kUsage, Priced("2", "eur"), kNoon);
  ledger.Add(kUsage, Priced("1", "CNY"), kNoon);
  const CostQuote& grown = ledger.Entries.begin()->second.Quote;
  EXPECT_EQ(grown.OriginalTotals, (std::vector<Money>{{"2", "CNY"}, {"2", "EUR"}, {"0.5", "USD"}}));
  EXPECT_EQ(grown.DisplayStatus, "bucketed");
  EXPECT_EQ(ledger.Entries.begin()->second.RequestCount, 4);

  // The total keeps the currencies apart as well.
  const CostQuote total = ledger.Total("");
  EXPECT_EQ(total.DisplayStatus, "bucketed");
  EXPECT_EQ(total.OriginalTotals, grown.OriginalTotals);
  EXPECT_EQ(total.Selected, std::nullopt);
}

TEST(QuoteLedgerTest, KeysAndSources) {
  Ledger ledger;
  CostQuote anonymous = Priced("1", "CNY", " mimo/v2.5 ");
  anonymous.UsageSource = "  ";
  anonymous.RateDate = "2026-09-01";
  ledger.Add(kUsage, anonymous, kNoon);
  CostQuote planner = Priced("1", "CNY");
  planner.UsageSource = "planner";
  ledger.Add(kUsage, planner, kNoon);
  ledger.Add(kUsage, Priced("1", "CNY"), kNoon);

  EXPECT_TRUE(ledger.Entries.contains("mimo/v2.5|executor|fp|2026-09-01"));
  EXPECT_TRUE(ledger.Entries.contains("deepseek/v4|planner|fp|"));
  EXPECT_TRUE(ledger.Entries.contains("deepseek/v4|executor|fp|"));
  EXPECT_EQ(LedgerKey("", "", "", ""), "|||");

  const auto groups = ledger.EntriesBySource();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.at("executor").size(), 2u);
  EXPECT_EQ(groups.at("planner").size(), 1u);
  EXPECT_EQ(groups.at("planner")[0].UsageSource, "planner");
}

TEST(QuoteLedgerTest, CacheCountersAndTimes) {
  Ledger ledger;
  ledger.Add(UsageTokens{.PromptTokens = 1'000}, Priced("1", "CNY"), kNoon);
  const LedgerEntry& entry = ledger.Entries.begin()->second;
  EXPECT_EQ(entry.CacheMissTokens, 1'000) << "no cache figures: every prompt token missed";
  EXPECT_EQ(entry.CacheHitTokens, 0);

  ledger.Add(UsageTokens{.PromptTokens = 500, .CacheHitTokens = 500}, Priced("1", "CNY"),
             kNoon - 1h);
  EXPECT_EQ(entry.CacheHitTokens, 500);
  EXPECT_EQ(entry.CacheMissTokens, 1'000);
  EXPECT_EQ(entry.OccurredAt, kNoon) << "an earlier time leaves the latest one";

  const base::FakeClock clock(kNoon + 2h);
  ledger.Add(UsageTokens{}, Priced("1", "CNY"), base::kZeroTime, clock);
  EXPECT_EQ(entry.OccurredAt, kNoon + 2h) << "a zero time means now";
  EXPECT_EQ(entry.RequestCount, 3);
}

TEST(QuoteLedgerTest, MergesValuationsAndCompleteness) {
  Ledger ledger;
  CostQuote first = Priced("1", "CNY");
  first.Valuations["USD"] = Valuation{.Money = {"0.14", "USD"}, .Basis = "official_table"};
  ledger.Add(kUsage, first, kNoon);

  CostQuote second = Priced("2", "CNY");
  second.Valuations["usd"] = Valuation{.Money = {"0.28", "USD"}, .Stale = true};
  second.Valuations["EUR"] = Valuation{.Money = {"0.25", "EUR"}, .Basis = "official_table"};
  // A valuation whose money does not match the entry's currency is skipped.
  second.Valuations["CNY"].Money = Money{"5", "GBP"};
  second.Complete = second.DisplayComplete = false;
  second.DisplayStatus = "fallback_original";
  second.IncompleteReason = "display_unavailable";
  ledger.Add(kUsage, second, kNoon);

  const CostQuote& quote = ledger.Entries.begin()->second.Quote;
  EXPECT_EQ(quote.Valuations.at("CNY").Money, (Money{"1", "CNY"}));
  EXPECT_EQ(quote.Valuations.at("USD").Money, (Money{"0.42", "USD"}));
  EXPECT_TRUE(quote.Valuations.at("USD").Stale);
  EXPECT_EQ(quote.Valuations.at("EUR").Money, (Money{"0.25", "EUR"}));
  EXPECT_FALSE(quote.DisplayComplete);
  EXPECT_TRUE(quote.CostComplete);
  EXPECT_EQ(quote.IncompleteReason, "display_unavailable");
  EXPECT_EQ(quote.DisplayStatus, "fallback_original");
  // Readers normalise, which makes Complete follow DisplayComplete.
  EXPECT_FALSE(NormalizeQuote(quote).Complete);
}

TEST(QuoteLedgerTest, TotalAggregatesInKeyOrder) {
  EXPECT_EQ(Ledger().Total("CNY").IncompleteReason, "no_usage");
  EXPECT_EQ(NewLedger().Version, 1);
  EXPECT_TRUE(NewLedger().Entries.empty());

  Ledger ledger;
  CostQuote b = Priced("2", "CNY", "b/model");
  b.Valuations["CNY"].Source = "second";
  CostQuote a = Priced("1", "CNY", "a/model");
  a.Valuations["CNY"].Source = "first";
  ledger.Add(kUsage, b, kNoon);
  ledger.Add(kUsage, a, kNoon);
  const CostQuote total = ledger.SelectDisplay("");
  EXPECT_EQ(total.Original, (Money{"3", "CNY"}));
  EXPECT_EQ(total.Selected, (Money{"3", "CNY"}));
  EXPECT_EQ(total.Valuations.at("CNY").Source, "first");
  EXPECT_EQ(total, ledger.Total(""));
}

TEST(QuoteLedgerJsonTest, RoundTripsThroughText) {
  Ledger ledger;
  CostQuote quote = Priced("1.25", "CNY");
  quote.Valuations["USD"] = Valuation{
      .Money = {"0.17", "USD"},
      .Basis = "official_table",
      .Source = "https://example.test/<prices>&more",
      .AsOf = "2026-09-01",
      .Rate = RateSnapshot{.Base = "CNY",
                           .Quote = "USD",
                           .Rate = 0.138,
                           .Source = "bank",
                           .AsOf = "2026-08-31",
                           .Stale = true},
  };
  quote.RateDate = "2026-09-01";
  ledger.Add(kUsage, quote, kNoon + 123ns);
  ledger.Add(kUsage, Priced("0.5", "USD", "other/model"), kNoon);

  const std::string text = MarshalJson(ledger).value();
  const base::Result<Ledger> back = ParseLedger(text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, ledger);

  const nlohmann::json document = nlohmann::json::parse(text);
  const nlohmann::json& entry = document["entries"]["deepseek/v4|executor|fp|2026-09-01"];
  EXPECT_EQ(entry["occurredAt"], "2026-09-01T12:00:00.000000123Z");
  EXPECT_EQ(entry["requestCount"], 1);
  EXPECT_FALSE(document["entries"]["other/model|executor|fp|"].contains("rateDate"));
}

TEST(QuoteLedgerJsonTest, DamagedDocumentsFailWholly) {
  Ledger ledger;
  ledger.Add(kUsage, Priced("1", "CNY"), kNoon);
  const std::string good = MarshalJson(ledger).value();
  const struct {
    const char* Name;
    std::string Text;
    const char* Fragment;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), "parse error"},
      {"empty file", "", "parse error"},
      {"binary garbage", std::string("\x00\xff\xfe{", 4), "parse error"},
      {"two documents", good + good, "parse error"},
      {"not an object", "[1,2]", "want object, got array"},
      {"entries not an object", R"({"version":1,"entries":[]})", "field \"entries\""},
      {"version as text", R"({"version":"1","entries":{}})", "field \"version\": want integer"},
      {"negative version", R"({"version":-1})", "field \"version\": integer out of range"},
      {"token count as float", R"({"version":1,"entries":{"k":{"promptTokens":1.5}}})",
       "field \"promptTokens\""},
      {"token count beyond 64 bits",
       R"({"version":1,"entries":{"k":{"requestCount":18446744073709551615}}})",
       "integer out of range"},
      {"bad time", R"({"version":1,"entries":{"k":{"occurredAt":"yesterday"}}})",
       "field \"occurredAt\": parsing time"},
      {"impossible date", R"({"version":1,"entries":{"k":{"occurredAt":"2026-02-30T00:00:00Z"}}})",
       "field \"occurredAt\": parsing time"},
      {"amount as number", R"({"version":1,"entries":{"k":{"quote":{"original":{"amount":1.5}}}}})",
       "field \"quote\": field \"original\": field \"amount\": want string, got number"},
      {"valuation not an object",
       R"({"version":1,"entries":{"k":{"quote":{"valuations":{"CNY":"1"}}}}})",
       "field \"valuations\": field \"CNY\": want object, got string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const base::Result<Ledger> parsed = ParseLedger(c.Text);
    ASSERT_FALSE(parsed.has_value());
    const std::string message = parsed.error().Message();
    EXPECT_TRUE(message.starts_with("quote ledger: ")) << message;
    EXPECT_NE(message.find(c.Fragment), std::string::npos) << message;
  }
}

TEST(QuoteLedgerJsonTest, StoredOddsAndEndsStillLoad) {
  // Unknown keys, nulls and unparsable amounts load; the amounts count as zero.
  const base::Result<Ledger> ledger = ParseLedger(R"({
    "version": 1, "future": {"x": 1},
    "entries": {
      "m|executor||": {"key": "m|executor||", "modelRef": "m", "usageSource": "executor",
        "occurredAt": "2026-09-01T20:00:00+08:00", "rateDate": null,
        "quote": {"original": {"amount": "n/a", "currency": "CNY"}, "complete": true},
        "requestCount": 1},
      "n|executor||": {"quote": {"original": {"amount": "2", "currency": "CNY"},
        "complete": true, "selected": null}}
    }})");
  ASSERT_TRUE(ledger.has_value()) << ledger.error().Message();
  EXPECT_EQ(ledger->Entries.at("m|executor||").OccurredAt, kNoon);
  const CostQuote total = ledger->Total("");
  EXPECT_EQ(total.Original, (Money{"2", "CNY"}));
  EXPECT_EQ(total.DisplayStatus, "matched");
}

}  // namespace
}  // namespace quillmar::billing
