#include "billing/catalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace quillmar::billing {
namespace {

using namespace std::chrono;

base::WallTime Utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return base::WallTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) +
                        seconds(s));
}

const std::string kSchedule(kDeepSeekScheduleId);

TEST(CatalogTest, HoldsTheRowsInTableOrder) {
  const std::vector<CatalogEntry> rows = OfficialCatalog();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0].Model, "deepseek-v4-flash");
  EXPECT_EQ(rows[0].RateBand, "peak");
  EXPECT_EQ(rows[0].EffectiveFrom, Utc(2026, 8, 16, 16, 0));
  EXPECT_FALSE(rows[0].EffectiveTo.has_value());
  EXPECT_EQ(rows[12].EffectiveTo, Utc(2026, 8, 16, 16, 0));
  EXPECT_FALSE(rows[12].EffectiveFrom.has_value());
  EXPECT_EQ(rows[17].Input, 0.435);
  EXPECT_EQ(rows[18].Provider, "longcat");
  EXPECT_TRUE(rows[18].ScheduleId.empty());
  EXPECT_NE(rows[18].DocUrl, rows[19].DocUrl);
  for (int i = 0; i < 25; ++i) {
    const bool subscription = i == 23 || i == 24;
    EXPECT_EQ(rows[i].BillingMode, subscription ? "subscription_equivalent" : "payg") << i;
    EXPECT_EQ(rows[i].Notes, subscription ? "payg_equivalent_not_plan_bill" : "") << i;
    EXPECT_EQ(rows[i].ScheduleId, i < 18 ? kSchedule : "") << i;
    EXPECT_EQ(rows[i].Fingerprint,
              PricingFingerprint(rows[i].Currency, rows[i].CacheHit, rows[i].Input, rows[i].Output))
        << i;
    EXPECT_FALSE(rows[i].DocUrl.empty()) << i;
  }
  // A copy: changing it leaves the catalog alone.
  std::vector<CatalogEntry> copy = OfficialCatalog();
  copy[0].Input = 99;
  EXPECT_EQ(OfficialCatalog()[0].Input, 3);
}

TEST(CatalogTest, PricingFingerprint) {
  // Hashes of "CNY|0.1|3|9", "CNY|0.02|1|2", "USD|0.0028|0.14|0.28" and "CNY|1e-05|3|9".
  EXPECT_EQ(PricingFingerprint("CNY", 0.1, 3, 9), "28db675dd408a9f6");
  EXPECT_EQ(PricingFingerprint("rmb", 0.1, 3.0, 9.0), "28db675dd408a9f6");
  EXPECT_EQ(PricingFingerprint("CNY", 0.02, 1, 2), "071dfe070e1e4070");
  EXPECT_EQ(PricingFingerprint("usd", 0.0028, 0.14, 0.28), "3de5858121bca70f");
  EXPECT_EQ(PricingFingerprint("CNY", 0.00001, 3, 9), "35212d69b5e71120");
  // Twelve significant digits: a difference beyond them does not count.
  EXPECT_EQ(PricingFingerprint("CNY", 0.1 + 1e-15, 3, 9), "28db675dd408a9f6");
  EXPECT_NE(PricingFingerprint("USD", 0.1, 3, 9), "28db675dd408a9f6");
}

TEST(CatalogTest, DeepSeekRateBand) {
  const struct {
    int Hour, Minute, Second;
    const char* Band;
  } cases[] = {
      {0, 59, 59, "off_peak"}, {1, 0, 0, "peak"},      {3, 59, 59, "peak"},
      {4, 0, 0, "off_peak"},   {5, 59, 0, "off_peak"}, {6, 0, 0, "peak"},
      {9, 59, 59, "peak"},     {10, 0, 0, "off_peak"}, {23, 30, 0, "off_peak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeepSeekRateBand(Utc(2026, 8, 17, c.Hour, c.Minute, c.Second)), c.Band)
        << c.Hour << ":" << c.Minute << ":" << c.Second;
  }
  EXPECT_EQ(DeepSeekRateBand(Utc(1969, 12, 31, 2, 0)), "peak");
}

TEST(CatalogTest, ResolveScheduledRate) {
  const struct {
    const char* Name;
    const char* Model;
    const char* Currency;
    base::WallTime Time;
    bool Found;
    RateCard Rates;
    const char* Band;
  } cases[] = {
      {"before the switch",
       "deepseek-v4-flash",
       "CNY",
       Utc(2026, 8, 16, 15, 59, 59),
       true,
       {0.02, 1, 2, "CNY"},
       ""},
      {"peak after the switch",
       "deepseek-v4-flash",
       "CNY",
       Utc(2026, 8, 17, 2, 0),
       true,
       {0.1, 3, 9, "CNY"},
       "peak"},
      {"off-peak after the switch",
       "deepseek-v4-flash",
       "CNY",
       Utc(2026, 8, 17, 12, 0),
       true,
       {0.05, 1.5, 4.5, "CNY"},
       "off_peak"},
      {"at the switch",
       "deepseek-v4-pro",
       "CNY",
       Utc(2026, 8, 16, 16, 0),
       true,
       {0.15, 4.5, 13.5, "CNY"},
       "off_peak"},
      {"currency in lower case",
       "deepseek-v4-flash",
       "usd",
       Utc(2026, 8, 17, 2, 0),
       true,
       {0.014, 0.44, 1.32, "USD"},
       "peak"},
      {"USD before the switch",
       "deepseek-v4-pro",
       "USD",
       Utc(2026, 1, 1, 0, 0),
       true,
       {0.003625, 0.435, 0.87, "USD"},
       ""},
      {"model in another case", "DeepSeek-V4-Flash", "CNY", Utc(2026, 8, 17, 2, 0), false, {}, ""},
      {"unscheduled model", "LongCat-2.0", "CNY", Utc(2026, 8, 17, 2, 0), false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string provider = c.Model[0] == 'L' ? "longcat" : " DeepSeek ";
    const std::optional<ScheduledRate> resolved =
        ResolveScheduledRate(provider, c.Model, c.Currency, "payg", kSchedule, c.Time);
    ASSERT_EQ(resolved.has_value(), c.Found);
    if (!c.Found) continue;
    EXPECT_EQ(resolved->Rates, c.Rates);
    EXPECT_EQ(resolved->RateBand, c.Band);
    EXPECT_EQ(resolved->ScheduleId, kSchedule);
    EXPECT_EQ(resolved->ResolvedAt, c.Time);
  }
  EXPECT_FALSE(ResolveScheduledRate("deepseek", "deepseek-v4-flash", "CNY", "payg", "  ",
                                    Utc(2026, 8, 17, 2, 0)));
  EXPECT_FALSE(ResolveScheduledRate("deepseek", "deepseek-v4-flash", "CNY",
                                    "subscription_equivalent", kSchedule, Utc(2026, 8, 17, 2, 0)));
}

TEST(CatalogTest, LookupCatalogPrefersUnscheduledAndPeakRows) {
  const std::vector<CatalogEntry> rows = OfficialCatalog();
  EXPECT_EQ(LookupCatalog("mimo", "mimo-v2.5-pro", "CNY", ""), rows[20]);
  EXPECT_EQ(LookupCatalog("mimo", "mimo-v2.5-pro", "CNY", " subscription_equivalent "), rows[23]);
  EXPECT_EQ(LookupCatalog("deepseek", "deepseek-v4-flash", "rmb", "payg"), rows[0]);
  EXPECT_EQ(LookupCatalog("deepseek", "deepseek-v4-pro", "USD", "payg"), rows[10]);
  EXPECT_EQ(LookupCatalog("longcat", "LongCat-2.0", "$", ""), rows[19]);
  EXPECT_FALSE(LookupCatalog("mimo", "mimo-v2.5-pro", "USD", ""));
  EXPECT_FALSE(LookupCatalog("mimo", "mimo-v2.5-pro", "CNY", "PAYG"));
}

TEST(CatalogTest, LookupCatalogAtHonoursBandAndValidity) {
  const std::vector<CatalogEntry> rows = OfficialCatalog();
  EXPECT_EQ(LookupCatalogAt("deepseek", "deepseek-v4-flash", "USD", "", kSchedule, "off_peak",
                            Utc(2026, 8, 17, 12, 0)),
            rows[7]);
  EXPECT_EQ(LookupCatalogAt("deepseek", "deepseek-v4-flash", "USD", "", kSchedule, "",
                            Utc(2026, 8, 1, 0, 0)),
            rows[15]);
  // The flat rows end at the switch; the banded ones start there.
  EXPECT_FALSE(LookupCatalogAt("deepseek", "deepseek-v4-flash", "USD", "", kSchedule, "",
                               Utc(2026, 8, 16, 16, 0)));
  EXPECT_FALSE(LookupCatalogAt("deepseek", "deepseek-v4-flash", "USD", "", kSchedule, "peak",
                               Utc(2026, 8, 16, 15, 59, 59)));
  EXPECT_EQ(LookupCatalogAt("longcat", "LongCat-2.0", "CNY", "", "", "", Utc(2030, 1, 1, 0, 0)),
            rows[18]);
}

TEST(CatalogTest, MatchesCatalogComparesPricesNotBillingMode) {
  const std::vector<CatalogEntry> rows = OfficialCatalog();
  EXPECT_EQ(MatchesCatalog("mimo", "mimo-v2.5-pro", "CNY", 0.025, 3, 6), rows[20]);
  EXPECT_EQ(MatchesCatalog("DeepSeek", " deepseek-v4-pro ", "CNY", 0.3, 9, 27), rows[4]);
  // Off-peak and flat scheduled rows are never matched by price.
  EXPECT_FALSE(MatchesCatalog("deepseek", "deepseek-v4-pro", "CNY", 0.15, 4.5, 13.5));
  EXPECT_FALSE(MatchesCatalog("deepseek", "deepseek-v4-pro", "CNY", 0.025, 3, 6));
  EXPECT_FALSE(MatchesCatalog("mimo", "mimo-v2.5-pro", "", 0.025, 3, 6));
  EXPECT_FALSE(MatchesCatalog("mimo", "mimo-v2.5-pro", "CNY", 0.025, 3, 6.0000001));
}

TEST(CatalogTest, MatchesScheduleAnchor) {
  EXPECT_TRUE(MatchesScheduleAnchor("deepseek", "deepseek-v4-pro", kSchedule, "CNY", 0.3, 9, 27));
  EXPECT_TRUE(
      MatchesScheduleAnchor("deepseek", "deepseek-v4-flash", kSchedule, "usd", 0.014, 0.44, 1.32));
  EXPECT_FALSE(
      MatchesScheduleAnchor("deepseek", "deepseek-v4-pro", kSchedule, "CNY", 0.15, 4.5, 13.5));
  EXPECT_FALSE(MatchesScheduleAnchor("deepseek", "deepseek-v4-pro", kSchedule, "CNY", 0.025, 3, 6));
  EXPECT_FALSE(MatchesScheduleAnchor("deepseek", "deepseek-v4-pro", "other", "CNY", 0.3, 9, 27));
  EXPECT_FALSE(MatchesScheduleAnchor("mimo", "mimo-v2.5-pro", "", "CNY", 0.025, 3, 6));
}

}  // namespace
}  // namespace quillmar::billing
