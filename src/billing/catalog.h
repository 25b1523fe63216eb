// The official rate catalog: a built-in table of vendor list prices. A cost
// quote whose configured prices match a row is "official": it can then be
// valued in the other main currency and follow a time-of-day price schedule.
// The configuration layer and diagnostics also compare prices against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace quillmar::billing {

// The prices of one model, per million tokens.
struct RateCard {
  double CacheHit = 0;
  double Input = 0;
  double Output = 0;
  // Normalised with NormalizeCurrency wherever compared.
  std::string Currency;

  friend bool operator==(const RateCard&, const RateCard&) = default;
};

struct CatalogEntry {
  std::string Provider;  // "deepseek", "longcat" or "mimo"
  std::string Model;     // compared case-sensitively
  std::string Currency;  // "CNY" or "USD"
  double CacheHit = 0;
  double Input = 0;
  double Output = 0;
  std::string ScheduleId;  // empty for unscheduled rows
  std::string RateBand;    // "peak", "off_peak" or empty
  // First instant at which the row applies; none means no lower bound.
  std::optional<base::WallTime> EffectiveFrom;
  // First instant at which the row no longer applies; none means no bound.
  std::optional<base::WallTime> EffectiveTo;
  std::string DocUrl;
  std::string BillingMode;  // "payg" or "subscription_equivalent"
  std::string Notes;
  std::string Fingerprint;  // PricingFingerprint of the row's prices

  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

// The DeepSeek schedule whose prices change at 2026-08-17 00:00 UTC+8.
inline constexpr std::string_view kDeepSeekScheduleId = "deepseek-v4-2026-08-17";
// 2026-08-16 16:00:00 UTC: from here on the schedule has peak and off-peak bands.
base::WallTime DeepSeekScheduleSwitch();

// A fresh copy of the catalog rows, in table order (the order decides every
// first-match search), fingerprints filled.
std::vector<CatalogEntry> OfficialCatalog();

// 16 lower-case hexadecimal digits identifying a currency and three prices;
// equal prices in the same (normalised) currency always give the same text.
std::string PricingFingerprint(std::string_view currency, double cache_hit, double input,
                               double output);

// "peak" for 01:00-03:59 and 06:00-09:59 UTC, else "off_peak".
std::string DeepSeekRateBand(base::WallTime time);

struct ScheduledRate {
  RateCard Rates;
  std::string RateBand;
  std::string ScheduleId;
  base::WallTime ResolvedAt;
};

// The row of the schedule that applies at time (a zero time means now, read
// from clock): for the DeepSeek schedule from the switch on, the peak or
// off-peak row of the moment.
std::optional<ScheduledRate> ResolveScheduledRate(std::string_view provider, std::string_view model,
                                                  std::string_view currency,
                                                  std::string_view billing_mode,
                                                  std::string_view schedule_id, base::WallTime time,
                                                  const base::Clock& clock = base::SystemClock());

// The first matching row that is unscheduled or in the peak band, else the
// first matching row at all. Validity dates are not looked at.
std::optional<CatalogEntry> LookupCatalog(std::string_view provider, std::string_view model,
                                          std::string_view currency, std::string_view billing_mode);

// The first matching row of the schedule and band that applies at time.
std::optional<CatalogEntry> LookupCatalogAt(std::string_view provider, std::string_view model,
                                            std::string_view currency,
                                            std::string_view billing_mode,
                                            std::string_view schedule_id,
                                            std::string_view rate_band, base::WallTime time);

// The first unscheduled or peak row of the provider, model and currency with
// exactly these prices, whatever its billing mode.
std::optional<CatalogEntry> MatchesCatalog(std::string_view provider, std::string_view model,
                                           std::string_view currency, double cache_hit,
                                           double input, double output);

// True when the prices are the peak prices of the schedule's pay-as-you-go
// row, so that the rate card stands for the whole schedule.
bool MatchesScheduleAnchor(std::string_view provider, std::string_view model,
                           std::string_view schedule_id, std::string_view currency,
                           double cache_hit, double input, double output);

}  // namespace quillmar::billing
