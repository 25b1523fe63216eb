#include "billing/quote_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quillmar::billing {
namespace {

template <class Record>
std::string Encode(const Record& record) {
  const base::Result<std::string> text = MarshalJson(record);
  EXPECT_TRUE(text.has_value()) << text.error().Message();
  return text.value_or("");
}

CostQuote FullQuote() {
  CostQuote quote;
  quote.Original = Money{"0", ""};
  quote.OriginalTotals = {{"1", "CNY"}, {"0.5", "USD"}};
  quote.Valuations["USD"] = Valuation{
      .Money = {"0.64", "USD"},
      .Basis = "official_table",
      .Source = "table",
      .AsOf = "2026-09-01",
      .Rate =
          RateSnapshot{
              .Base = "CNY", .Quote = "USD", .Rate = 0.14, .Source = "bank", .AsOf = "2026-08-31"},
      .Stale = true,
  };
  quote.Valuations["CNY"] = Valuation{
      .Money = {"4.5", "CNY"}, .Basis = "identity", .Source = "rate_card", .AsOf = "2026-09-01"};
  quote.Selected = Money{"0.64", "USD"};
  quote.BillingMode = "payg";
  quote.Estimated = quote.CostComplete = quote.DisplayComplete = quote.Complete = true;
  quote.DisplayStatus = "matched";
  quote.AggregateMode = "common_valuation";
  quote.ModelRef = "deepseek/deepseek-v4-pro";
  quote.UsageSource = "executor";
  quote.PricingFingerprint = "28db675dd408a9f6";
  quote.RateDate = "2026-09-01";
  quote.RateBand = "mixed";
  quote.RatedAt = "2026-09-01T12:00:00Z";
  quote.IncompleteReason = "none";
  quote.LegacyEstimate = true;
  quote.CatalogSource = "https://example.test/prices?a=1&b=<2>";
  return quote;
}

TEST(QuoteJsonTest, WritesKeysInDeclaredOrder) {
  EXPECT_EQ(
      Encode(FullQuote()),
      R"({"original":{"amount":"0","currency":""},)"
      R"("originalTotals":[{"amount":"1","currency":"CNY"},{"amount":"0.5","currency":"USD"}],)"
      R"("valuations":{"CNY":{"money":{"amount":"4.5","currency":"CNY"},"basis":"identity",)"
      R"("source":"rate_card","asOf":"2026-09-01"},)"
      R"("USD":{"money":{"amount":"0.64","currency":"USD"},"basis":"official_table",)"
      R"("source":"table","asOf":"2026-09-01","rateSnapshot":{"base":"CNY","quote":"USD",)"
      R"("rate":0.14,"source":"bank","asOf":"2026-08-31"},"stale":true}},)"
      R"("selected":{"amount":"0.64","currency":"USD"},"billingMode":"payg","estimated":true,)"
      R"("costComplete":true,"displayComplete":true,"complete":true,"displayStatus":"matched",)"
      R"("aggregateMode":"common_valuation","modelRef":"deepseek/deepseek-v4-pro",)"
      R"("usageSource":"executor","pricingFingerprint":"28db675dd408a9f6",)"
      R"("rateDate":"2026-09-01","rateBand":"mixed","ratedAt":"2026-09-01T12:00:00Z",)"
      R"("incompleteReason":"none","legacyEstimate":true,)"
      R"("catalogSource":"https://example.test/prices?a=1\u0026b=\u003c2\u003e"})");
}

TEST(QuoteJsonTest, LeavesOutEmptyOptionalKeys) {
  EXPECT_EQ(Encode(CostQuote{}),
            R"({"original":{"amount":"","currency":""},"estimated":false,)"
            R"("costComplete":false,"displayComplete":false,"complete":false})");
  EXPECT_EQ(Encode(DisplayRequest{}), "{}");
  EXPECT_EQ(Encode(DisplayRequest{.Currency = "USD", .Source = "ui"}),
            R"({"currency":"USD","source":"ui"})");
}

TEST(QuoteJsonTest, RoundTrips) {
  const CostQuote quote = FullQuote();
  const base::Result<CostQuote> back = CostQuoteFromJson(base::ParseJson(Encode(quote)).value());
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, quote);
  const base::Result<DisplayRequest> request =
      DisplayRequestFromJson(nlohmann::json::parse(R"({"currency":"usd","extra":1})"));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->Currency, "usd");
}

TEST(QuoteJsonTest, WrongTypesFailNamingTheField) {
  const struct {
    const char* Json;
    const char* Message;
  } cases[] = {
      {R"("text")", "want object, got string"},
      {R"({"estimated":"yes"})", R"(field "estimated": want boolean, got string)"},
      {R"({"originalTotals":{}})", R"(field "originalTotals": want array, got object)"},
      {R"({"originalTotals":[{"currency":7}]})",
       R"(field "originalTotals": field "currency": want string, got number)"},
      {R"({"valuations":{"USD":{"rateSnapshot":{"rate":"0.1"}}}})",
       R"(field "valuations": field "USD": field "rateSnapshot": field "rate": want number, got string)"},
      {R"({"selected":[]})", R"(field "selected": want object, got array)"},
  };
  for (const auto& c : cases) {
    const base::Result<CostQuote> quote = CostQuoteFromJson(nlohmann::json::parse(c.Json));
    ASSERT_FALSE(quote.has_value()) << c.Json;
    EXPECT_EQ(quote.error().Message(), c.Message) << c.Json;
  }
  EXPECT_TRUE(CostQuoteFromJson(nlohmann::json(nullptr)).has_value());
}

}  // namespace
}  // namespace quillmar::billing
