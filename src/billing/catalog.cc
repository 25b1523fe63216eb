#include "billing/catalog.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/crypto.h"
#include "base/text.h"
#include "billing/currency.h"
#include "billing/text_helpers.h"

namespace quillmar::billing {
namespace {

// The fingerprint is this many leading bytes of the SHA-256 digest.
constexpr std::size_t kFingerprintBytes = 8;

constexpr std::string_view kPayg = "payg";
constexpr std::string_view kSubscriptionEquivalent = "subscription_equivalent";
constexpr std::string_view kPeak = "peak";
constexpr std::string_view kOffPeak = "off_peak";

constexpr std::string_view kDeepSeekDoc = "https://api-docs.deepseek.com/quick_start/pricing";
constexpr std::string_view kLongCatDocZh = "https://longcat.chat/platform/docs/zh/pricing.html";
constexpr std::string_view kLongCatDocEn = "https://longcat.chat/platform/docs/pricing.html";
constexpr std::string_view kMimoPaygDoc = "https://platform.xiaomimimo.com/#/docs/pricing";
constexpr std::string_view kMimoTokenPlanDoc = "https://platform.xiaomimimo.com/#/docs/token-plan";

// %.12g, with the non-finite values spelled NaN, +Inf and -Inf.
std::string FormatPrice(double price) {
  if (std::isnan(price)) return "NaN";
  if (std::isinf(price)) return price > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.12g", price);
  return buffer;
}

enum class Validity { kAlways, kFromSwitch, kBeforeSwitch };

struct Row {
  std::string_view Provider;
  std::string_view Model;
  std::string_view Currency;
  double CacheHit, Input, Output;
  bool Scheduled;
  std::string_view Band;
  Validity Validity;
  std::string_view Doc;
  std::string_view BillingMode = kPayg;
  std::string_view Notes = "";
};

constexpr std::string_view kFlash = "deepseek-v4-flash";
constexpr std::string_view kVision = "deepseek-v4-flash-vision-exp";
constexpr std::string_view kPro = "deepseek-v4-pro";
constexpr auto kFrom = Validity::kFromSwitch;
constexpr auto kBefore = Validity::kBeforeSwitch;
constexpr auto kAlways = Validity::kAlways;

// Order matters: every search takes the first row that fits.
constexpr Row kRows[] = {
    {"deepseek", kFlash, "CNY", 0.1, 3, 9, true, kPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kFlash, "CNY", 0.05, 1.5, 4.5, true, kOffPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kVision, "CNY", 0.1, 3, 9, true, kPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kVision, "CNY", 0.05, 1.5, 4.5, true, kOffPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kPro, "CNY", 0.3, 9, 27, true, kPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kPro, "CNY", 0.15, 4.5, 13.5, true, kOffPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kFlash, "USD", 0.014, 0.44, 1.32, true, kPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kFlash, "USD", 0.007, 0.22, 0.66, true, kOffPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kVision, "USD", 0.014, 0.44, 1.32, true, kPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kVision, "USD", 0.007, 0.22, 0.66, true, kOffPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kPro, "USD", 0.044, 1.32, 3.96, true, kPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kPro, "USD", 0.022, 0.66, 1.98, true, kOffPeak, kFrom, kDeepSeekDoc},
    {"deepseek", kFlash, "CNY", 0.02, 1, 2, true, "", kBefore, kDeepSeekDoc},
    {"deepseek", kVision, "CNY", 0.02, 1, 2, true, "", kBefore, kDeepSeekDoc},
    {"deepseek", kPro, "CNY", 0.025, 3, 6, true, "", kBefore, kDeepSeekDoc},
    {"deepseek", kFlash, "USD", 0.0028, 0.14, 0.28, true, "", kBefore, kDeepSeekDoc},
    {"deepseek", kVision, "USD", 0.0028, 0.14, 0.28, true, "", kBefore, kDeepSeekDoc},
    {"deepseek", kPro, "USD", 0.003625, 0.435, 0.87, true, "", kBefore, kDeepSeekDoc},
    {"longcat", "LongCat-2.0", "CNY", 0.04, 2, 8, false, "", kAlways, kLongCatDocZh},
    {"longcat", "LongCat-2.0", "USD", 0.006, 0.3, 1.2, false, "", kAlways, kLongCatDocEn},
    {"mimo", "mimo-v2.5-pro", "CNY", 0.025, 3, 6, false, "", kAlways, kMimoPaygDoc},
    {"mimo", "mimo-v2.5", "CNY", 0.02, 1, 2, false, "", kAlways, kMimoPaygDoc},
    {"mimo", "mimo-v2-flash", "CNY", 0.07, 0.7, 2.1, false, "", kAlways, kMimoPaygDoc},
    {"mimo", "mimo-v2.5-pro", "CNY", 0.025, 3, 6, false, "", kAlways, kMimoTokenPlanDoc,
     kSubscriptionEquivalent, "payg_equivalent_not_plan_bill"},
    {"mimo", "mimo-v2.5", "CNY", 0.02, 1, 2, false, "", kAlways, kMimoTokenPlanDoc,
     kSubscriptionEquivalent, "payg_equivalent_not_plan_bill"},
};

std::vector<CatalogEntry> BuildCatalog() {
  std::vector<CatalogEntry> entries;
  entries.reserve(std::size(kRows));
  for (const Row& row : kRows) {
    CatalogEntry entry{
        .Provider = std::string(row.Provider),
        .Model = std::string(row.Model),
        .Currency = std::string(row.Currency),
        .CacheHit = row.CacheHit,
        .Input = row.Input,
        .Output = row.Output,
        .ScheduleId = row.Scheduled ? std::string(kDeepSeekScheduleId) : std::string(),
        .RateBand = std::string(row.Band),
        .DocUrl = std::string(row.Doc),
        .BillingMode = std::string(row.BillingMode),
        .Notes = std::string(row.Notes),
    };
    if (row.Validity == Validity::kFromSwitch) entry.EffectiveFrom = DeepSeekScheduleSwitch();
    if (row.Validity == Validity::kBeforeSwitch) entry.EffectiveTo = DeepSeekScheduleSwitch();
    entry.Fingerprint =
        PricingFingerprint(entry.Currency, entry.CacheHit, entry.Input, entry.Output);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Built once; searches read it in place and hand out copies.
const std::vector<CatalogEntry>& Catalog() {
  static const std::vector<CatalogEntry> kCatalog = BuildCatalog();
  return kCatalog;
}

std::string NormalizeBillingMode(std::string_view mode) {
  const std::string_view trimmed = base::TrimSpace(mode);
  return trimmed.empty() ? std::string(kPayg) : std::string(trimmed);
}

// The row's provider, model and currency match (billing mode not compared).
bool ProductMatches(const CatalogEntry& entry, std::string_view provider, std::string_view model,
                    std::string_view currency) {
  return base::ToLower(base::TrimSpace(provider)) == entry.Provider &&
         base::TrimSpace(model) == entry.Model &&
         NormalizeCurrency(entry.Currency) == NormalizeCurrency(currency);
}

bool CatalogIdentityMatches(const CatalogEntry& entry, std::string_view provider,
                            std::string_view model, std::string_view currency,
                            std::string_view billing_mode) {
  return ProductMatches(entry, provider, model, currency) &&
         NormalizeBillingMode(billing_mode) == entry.BillingMode;
}

bool CatalogEntryEffective(const CatalogEntry& entry, base::WallTime time) {
  if (entry.EffectiveFrom && time < *entry.EffectiveFrom) return false;
  if (entry.EffectiveTo && !(time < *entry.EffectiveTo)) return false;
  return true;
}

bool UnscheduledOrPeak(const CatalogEntry& entry) {
  return entry.ScheduleId.empty() || entry.RateBand == kPeak;
}

bool SamePrices(const CatalogEntry& entry, double cache_hit, double input, double output) {
  return entry.CacheHit == cache_hit && entry.Input == input && entry.Output == output;
}

}  // namespace

base::WallTime DeepSeekScheduleSwitch() {
  using namespace std::chrono;
  return base::WallTime(sys_days(2026y / August / 16) + 16h);
}

std::vector<CatalogEntry> OfficialCatalog() { return Catalog(); }

std::string PricingFingerprint(std::string_view currency, double cache_hit, double input,
                               double output) {
  const std::string text =
      fmt::format("{}|{}|{}|{}", NormalizeCurrency(currency), FormatPrice(cache_hit),
                  FormatPrice(input), FormatPrice(output));
  const base::Sha256Digest digest = base::Sha256(text);
  return base::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), kFingerprintBytes));
}

std::string DeepSeekRateBand(base::WallTime time) {
  const int minute = detail::MinuteOfUtcDay(time);
  const bool peak = (minute >= 60 && minute < 240) || (minute >= 360 && minute < 600);
  return std::string(peak ? kPeak : kOffPeak);
}

std::optional<ScheduledRate> ResolveScheduledRate(std::string_view provider, std::string_view model,
                                                  std::string_view currency,
                                                  std::string_view billing_mode,
                                                  std::string_view schedule_id, base::WallTime time,
                                                  const base::Clock& clock) {
  if (detail::IsBlank(schedule_id)) return std::nullopt;
  if (detail::IsZeroTime(time)) time = clock.Now();
  std::string band;
  if (schedule_id == kDeepSeekScheduleId && time >= DeepSeekScheduleSwitch()) {
    band = DeepSeekRateBand(time);
  }
  for (const CatalogEntry& entry : Catalog()) {
    if (entry.ScheduleId == schedule_id && entry.RateBand == band &&
        CatalogEntryEffective(entry, time) &&
        CatalogIdentityMatches(entry, provider, model, currency, billing_mode)) {
      return ScheduledRate{
          .Rates = RateCard{.CacheHit = entry.CacheHit,
                            .Input = entry.Input,
                            .Output = entry.Output,
                            .Currency = entry.Currency},
          .RateBand = band,
          .ScheduleId = std::string(schedule_id),
          .ResolvedAt = time,
      };
    }
  }
  return std::nullopt;
}

std::optional<CatalogEntry> LookupCatalog(std::string_view provider, std::string_view model,
                                          std::string_view currency,
                                          std::string_view billing_mode) {
  const CatalogEntry* any_match = nullptr;
  for (const CatalogEntry& entry : Catalog()) {
    if (!CatalogIdentityMatches(entry, provider, model, currency, billing_mode)) continue;
    if (UnscheduledOrPeak(entry)) return entry;
    if (any_match == nullptr) any_match = &entry;
  }
  if (any_match != nullptr) return *any_match;
  return std::nullopt;
}

std::optional<CatalogEntry> LookupCatalogAt(std::string_view provider, std::string_view model,
                                            std::string_view currency,
                                            std::string_view billing_mode,
                                            std::string_view schedule_id,
                                            std::string_view rate_band, base::WallTime time) {
  for (const CatalogEntry& entry : Catalog()) {
    if (entry.ScheduleId == schedule_id && entry.RateBand == rate_band &&
        CatalogEntryEffective(entry, time) &&
        CatalogIdentityMatches(entry, provider, model, currency, billing_mode)) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<CatalogEntry> MatchesCatalog(std::string_view provider, std::string_view model,
                                           std::string_view currency, double cache_hit,
                                           double input, double output) {
  for (const CatalogEntry& entry : Catalog()) {
    if (UnscheduledOrPeak(entry) && ProductMatches(entry, provider, model, currency) &&
        SamePrices(entry, cache_hit, input, output)) {
      return entry;
    }
  }
  return std::nullopt;
}

bool MatchesScheduleAnchor(std::string_view provider, std::string_view model,
                           std::string_view schedule_id, std::string_view currency,
                           double cache_hit, double input, double output) {
  const std::optional<CatalogEntry> entry = LookupCatalog(provider, model, currency, kPayg);
  return entry && entry->ScheduleId == schedule_id && entry->RateBand == kPeak &&
         SamePrices(*entry, cache_hit, input, output);
}

}  // namespace quillmar::billing
