// Cost quotes: what the token usage of one model request cost in the rate
// card's currency, what it is worth in the other main currency when the rate
// card is an official list price, which money to show, and how complete all
// of that is. The cost-quote sink builds one per usage event; the ledger and
// the aggregation combine them; the event wire and front ends read them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/time_format.h"
#include "billing/amount.h"
#include "billing/catalog.h"
#include "billing/money.h"

namespace quillmar::billing {

// Values of CostQuote::DisplayStatus.
inline constexpr std::string_view kDisplayMatched = "matched";
inline constexpr std::string_view kDisplayFallbackOriginal = "fallback_original";
inline constexpr std::string_view kDisplayBucketed = "bucketed";
inline constexpr std::string_view kDisplayUnavailable = "unavailable";
// Values of CostQuote::AggregateMode.
inline constexpr std::string_view kAggregateSingleCurrency = "single_currency";
inline constexpr std::string_view kAggregateCommonValuation = "common_valuation";
inline constexpr std::string_view kAggregateCurrencyBuckets = "currency_buckets";
// Values of Valuation::Basis.
inline constexpr std::string_view kBasisIdentity = "identity";
inline constexpr std::string_view kBasisOfficialTable = "official_table";

// The usage of one request.
struct UsageTokens {
  std::int64_t PromptTokens = 0;      // all input tokens
  std::int64_t CompletionTokens = 0;  // output tokens
  std::int64_t CacheHitTokens = 0;
  std::int64_t CacheMissTokens = 0;  // when the provider reports them
  std::int64_t CacheWriteTokens = 0;
  double CacheWriteBilledTokens = 0;  // 0 or less: as counted
  bool Estimated = false;

  friend bool operator==(const UsageTokens&, const UsageTokens&) = default;
};

// What the user wants to see.
struct DisplayRequest {
  std::string Currency;
  std::string Source;

  // The requested currency code in its normalized form.
  std::string NormalizedCurrency() const;
  friend bool operator==(const DisplayRequest&, const DisplayRequest&) = default;
};

// The pricing identity of a model as the configuration reports it.
struct PricingContext {
  std::string ProviderKind;
  std::string ModelId;
  std::string BillingMode;
  std::string ScheduleId;
  std::string CatalogSource;
};

struct QuoteInput {
  UsageTokens Usage;
  RateCard Rates;  // per million tokens
  // Unset (base::kZeroTime or default-constructed) means now.
  base::WallTime OccurredAt = base::kZeroTime;
  std::string DisplayCurrency;  // when Display names none
  DisplayRequest Display;
  std::string BillingMode;  // "payg" when blank
  std::string ModelRef;     // as configured, such as provider/model
  std::string UsageSource;
  std::string CatalogSource;       // where the configured prices come from
  std::string PricingFingerprint;  // computed when blank
  std::string ScheduleId;
  std::string ProviderKind;
  std::string ModelId;
};

// An exchange rate used for a valuation.
struct RateSnapshot {
  std::string Base;
  std::string Quote;
  double Rate = 0;
  std::string Source;
  std::string AsOf;
  bool Stale = false;

  friend bool operator==(const RateSnapshot&, const RateSnapshot&) = default;
};

// The cost expressed in one currency.
struct Valuation {
  billing::Money Money;
  std::string Basis;   // "identity" or "official_table"
  std::string Source;  // catalog source, "rate_card", a DocURL or "aggregate"
  std::string AsOf;    // UTC date, YYYY-MM-DD
  std::optional<RateSnapshot> Rate;
  bool Stale = false;

  friend bool operator==(const Valuation&, const Valuation&) = default;
};

struct CostQuote {
  billing::Money Original;                      // the cost in the quote currency
  std::vector<billing::Money> OriginalTotals;   // per currency when a total spans several
  std::map<std::string, Valuation> Valuations;  // by currency code
  std::optional<billing::Money> Selected;       // the money to show
  std::string BillingMode;
  bool Estimated = false;
  bool CostComplete = false;
  bool DisplayComplete = false;
  bool Complete = false;
  std::string DisplayStatus;
  std::string AggregateMode;
  std::string ModelRef;
  std::string UsageSource;
  std::string PricingFingerprint;
  std::string RateDate;
  std::string RateBand;  // "peak", "off_peak" or "mixed"
  std::string RatedAt;   // RFC 3339, UTC
  std::string IncompleteReason;
  bool LegacyEstimate = false;
  std::string CatalogSource;

  // The money to show for currency: its valuation, or the original for a
  // blank currency or the original's own; none otherwise.
  std::optional<billing::Money> SelectForDisplay(std::string_view currency) const;
  // A copy selecting currency (see SelectForDisplay), with Complete and
  // IncompleteReason adjusted.
  CostQuote WithSelected(std::string_view currency) const;
  // The selection's float amount, else the original's.
  double LegacyCostFloat() const;
  // CurrencySymbol / NormalizeCurrency of the selection's currency, else of
  // the original's.
  std::string LegacyCurrencySymbol() const;
  std::string LegacyCurrencyCode() const;

  friend bool operator==(const CostQuote&, const CostQuote&) = default;
};

// The cost of the usage at the rate card's prices, rounded once to nano-units.
Amount OriginalCostAmount(const RateCard& rates, const UsageTokens& usage);

// The quote of one request. Never fails: missing usage, unknown prices and
// unavailable display currencies are recorded in the quote's flags,
// DisplayStatus and IncompleteReason. A zero OccurredAt is read from clock.
CostQuote BuildQuote(const QuoteInput& input, const base::Clock& clock = base::SystemClock());

// A stored quote with its flags and enumerations made consistent.
CostQuote NormalizeQuote(const CostQuote& quote);

namespace detail {
// Whether the quote carries a complete cost fact (an original cost that can
// be trusted), which the ledger and the aggregation need.
bool QuoteHasCompleteCostFact(const CostQuote& quote);
}  // namespace detail

}  // namespace quillmar::billing
