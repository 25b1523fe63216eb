#include "billing/quote.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/one_of.h"
#include "base/text.h"
#include "base/time_format.h"
#include "billing/currency.h"
#include "billing/text_helpers.h"

namespace quillmar::billing {
namespace {

constexpr std::string_view kDefaultQuoteCurrency = "CNY";
constexpr std::string_view kPayg = "payg";
constexpr std::string_view kRateCardSource = "rate_card";
constexpr std::string_view kMissingPriceOrUsage = "missing_price_or_usage";
constexpr std::string_view kDisplayUnavailableReason = "display_unavailable";

// Reasons that deny a quote a complete cost fact.
constexpr std::array<std::string_view, 7> kCostFactDenials = {
    "no_price",
    "incomplete_cost_fact",
    "legacy_unrecoverable",
    "legacy_wiped_or_zero",
    "legacy_invalid_amount",
    "missing_price_or_usage",
    "mixed_original_currencies",
};

std::string FirstNonEmpty(std::string_view first, std::string_view second) {
  const std::string_view trimmed = base::TrimSpace(first);
  return std::string(trimmed.empty() ? base::TrimSpace(second) : trimmed);
}

bool SamePrices(const CatalogEntry& entry, const RateCard& rates) {
  return entry.CacheHit == rates.CacheHit && entry.Input == rates.Input &&
         entry.Output == rates.Output;
}

using base::OneOf;

struct CatalogIdentity {
  std::string Provider;
  std::string Model;
};

CatalogIdentity ResolveCatalogIdentity(const QuoteInput& input) {
  CatalogIdentity id{.Provider = base::ToLower(base::TrimSpace(input.ProviderKind)),
                     .Model = std::string(base::TrimSpace(input.ModelId))};
  if (id.Model.empty()) {
    const std::string_view ref = base::TrimSpace(input.ModelRef);
    const std::size_t slash = ref.rfind('/');
    if (slash != std::string_view::npos && slash + 1 < ref.size()) {
      id.Model = std::string(ref.substr(slash + 1));
      if (id.Provider.empty()) id.Provider = base::ToLower(ref.substr(0, slash));
    } else {
      id.Model = std::string(ref);
    }
  }
  for (const std::string_view family : {"deepseek", "longcat", "mimo"}) {
    if (id.Provider.find(family) != std::string::npos) {
      id.Provider = std::string(family);
      break;
    }
  }
  if (id.Provider.empty()) {
    const auto starts = [&](std::string_view prefix) { return id.Model.starts_with(prefix); };
    if (starts("deepseek")) {
      id.Provider = "deepseek";
    } else if (starts("LongCat") || starts("longcat")) {
      id.Provider = "longcat";
    } else if (starts("mimo")) {
      id.Provider = "mimo";
    }
  }
  return id;
}

// What BuildQuote works on while it runs.
class QuoteBuilder {
 public:
  QuoteBuilder(const QuoteInput& input, const base::Clock& clock) : input_(input), clock_(clock) {}

  CostQuote Build() {
    currency_ = NormalizeCurrency(input_.Rates.Currency);
    if (currency_.empty()) currency_ = kDefaultQuoteCurrency;
    const std::string billing_mode = FirstNonEmpty(input_.BillingMode, kPayg);
    time_ = detail::IsZeroTime(input_.OccurredAt) ? clock_.Now() : input_.OccurredAt;
    identity_ = ResolveCatalogIdentity(input_);

    rates_ = input_.Rates;
    std::optional<ScheduledRate> scheduled;
    if (MatchesScheduleAnchor(identity_.Provider, identity_.Model, input_.ScheduleId,
                              input_.Rates.Currency, rates_.CacheHit, rates_.Input,
                              rates_.Output)) {
      scheduled = ResolveScheduledRate(identity_.Provider, identity_.Model, input_.Rates.Currency,
                                       billing_mode, input_.ScheduleId, time_, clock_);
      if (scheduled) rates_ = scheduled->Rates;
    }
    std::string fingerprint(base::TrimSpace(input_.PricingFingerprint));
    if (fingerprint.empty() || scheduled) {
      fingerprint =
          PricingFingerprint(rates_.Currency, rates_.CacheHit, rates_.Input, rates_.Output);
    }

    quote_.Original = MoneyOf(OriginalCostAmount(rates_, input_.Usage), currency_);
    quote_.BillingMode = billing_mode;
    quote_.Estimated = quote_.CostComplete = quote_.DisplayComplete = quote_.Complete = true;
    quote_.DisplayStatus = kDisplayMatched;
    quote_.AggregateMode = kAggregateSingleCurrency;
    quote_.ModelRef = base::TrimSpace(input_.ModelRef);
    quote_.UsageSource = base::TrimSpace(input_.UsageSource);
    quote_.CatalogSource = base::TrimSpace(input_.CatalogSource);
    quote_.PricingFingerprint = fingerprint;
    if (scheduled) {
      quote_.RateBand = scheduled->RateBand;
      quote_.RatedAt = base::FormatRfc3339Nano(time_);
    }
    quote_.Valuations[currency_] = Valuation{
        .Money = quote_.Original,
        .Basis = std::string(kBasisIdentity),
        .Source = FirstNonEmpty(input_.CatalogSource, kRateCardSource),
        .AsOf = detail::FormatUtcDate(time_),
    };

    const UsageTokens& usage = input_.Usage;
    if (usage.PromptTokens <= 0 && usage.CompletionTokens <= 0 && usage.CacheHitTokens <= 0 &&
        usage.CacheMissTokens <= 0 && usage.CacheWriteTokens <= 0 &&
        !(usage.CacheWriteBilledTokens > 0)) {
      quote_.CostComplete = quote_.DisplayComplete = quote_.Complete = false;
      quote_.DisplayStatus = kDisplayUnavailable;
      quote_.IncompleteReason = kMissingPriceOrUsage;
    }

    MatchOfficialCatalog();
    for (const std::string_view other : {"CNY", "USD"}) {
      if (other == currency_) continue;
      if (!AddOfficialValuation(std::string(other))) {
        failure_reasons_[std::string(other)] = kDisplayUnavailableReason;
      }
    }
    SelectDisplay();
    return std::move(quote_);
  }

 private:
  bool Scheduled() const { return !detail::IsBlank(input_.ScheduleId); }

  void MatchOfficialCatalog() {
    if (Scheduled()) {
      official_ = LookupCatalogAt(identity_.Provider, identity_.Model, currency_,
                                  input_.BillingMode, input_.ScheduleId, quote_.RateBand, time_);
      if (official_ && !SamePrices(*official_, rates_)) official_.reset();
    } else {
      official_ = MatchesCatalog(identity_.Provider, identity_.Model, rates_.Currency,
                                 rates_.CacheHit, rates_.Input, rates_.Output);
      // A rate card without a currency is matched as the default currency.
      if (!official_ && !identity_.Provider.empty() && !identity_.Model.empty()) {
        official_ = MatchesCatalog(identity_.Provider, identity_.Model, currency_, rates_.CacheHit,
                                   rates_.Input, rates_.Output);
      }
    }
    if (official_ && detail::IsBlank(quote_.CatalogSource)) {
      quote_.CatalogSource = official_->DocUrl;
    }
  }

  bool AddOfficialValuation(const std::string& currency) {
    if (!official_) return false;
    const std::optional<CatalogEntry> row =
        Scheduled()
            ? LookupCatalogAt(official_->Provider, official_->Model, currency,
                              official_->BillingMode, input_.ScheduleId, quote_.RateBand, time_)
            : LookupCatalog(official_->Provider, official_->Model, currency,
                            official_->BillingMode);
    if (!row) return false;
    const RateCard prices{.CacheHit = row->CacheHit,
                          .Input = row->Input,
                          .Output = row->Output,
                          .Currency = currency};
    quote_.Valuations[currency] = Valuation{
        .Money = MoneyOf(OriginalCostAmount(prices, input_.Usage), currency),
        .Basis = std::string(kBasisOfficialTable),
        .Source = row->DocUrl,
        .AsOf = detail::FormatUtcDate(time_),
    };
    return true;
  }

  void SelectDisplay() {
    if (!quote_.CostComplete) {
      quote_.Selected.reset();
      quote_.DisplayComplete = quote_.Complete = false;
      quote_.DisplayStatus = kDisplayUnavailable;
      return;
    }
    const std::string wanted =
        NormalizeCurrency(detail::IsBlank(input_.Display.Currency) ? input_.DisplayCurrency
                                                                   : input_.Display.Currency);
    if (wanted.empty()) {
      quote_.Selected = quote_.Original;
      return;
    }
    if (const auto found = quote_.Valuations.find(wanted); found != quote_.Valuations.end()) {
      quote_.Selected = found->second.Money;
      return;
    }
    quote_.Selected = quote_.Original;
    quote_.DisplayComplete = quote_.Complete = false;
    quote_.DisplayStatus = kDisplayFallbackOriginal;
    const auto reason = failure_reasons_.find(wanted);
    quote_.IncompleteReason =
        reason != failure_reasons_.end() ? reason->second : std::string(kDisplayUnavailableReason);
  }

  const QuoteInput& input_;
  const base::Clock& clock_;
  RateCard rates_;
  std::string currency_;
  base::WallTime time_;
  CatalogIdentity identity_;
  std::optional<CatalogEntry> official_;
  CostQuote quote_;
  // Why a valuation in a currency could not be made.
  std::map<std::string, std::string> failure_reasons_;
};

}  // namespace

std::string DisplayRequest::NormalizedCurrency() const { return NormalizeCurrency(Currency); }

Amount OriginalCostAmount(const RateCard& rates, const UsageTokens& usage) {
  const std::int64_t hit = usage.CacheHitTokens;
  const std::int64_t miss = usage.CacheMissTokens;
  const std::int64_t prompt = usage.PromptTokens;
  // 128-bit sums so that absurd counts cannot overflow.
  std::int64_t uncached = 0;
  if (static_cast<__int128>(hit) + miss == 0 && prompt > 0) {
    uncached = prompt;
  } else if (miss != 0 || hit <= 0 || hit >= prompt) {
    uncached = miss;
  } else {
    uncached = prompt - hit;  // 0 < hit < prompt
  }
  std::int64_t writes = std::max<std::int64_t>(usage.CacheWriteTokens, 0);
  writes = std::min(writes, uncached);
  double billed_writes = 0;
  if (writes > 0) {
    billed_writes = usage.CacheWriteBilledTokens > 0 ? usage.CacheWriteBilledTokens
                                                     : static_cast<double>(writes);
  }
  const double plain_input = static_cast<double>(static_cast<__int128>(uncached) - writes);
  double cost = (plain_input + billed_writes) * rates.Input +
                static_cast<double>(hit) * rates.CacheHit +
                static_cast<double>(usage.CompletionTokens) * rates.Output;
  cost /= 1'000'000;
  return NewAmountFromFloat(cost);
}

CostQuote BuildQuote(const QuoteInput& input, const base::Clock& clock) {
  return QuoteBuilder(input, clock).Build();
}

std::optional<Money> CostQuote::SelectForDisplay(std::string_view currency) const {
  const std::string code = NormalizeCurrency(currency);
  if (!code.empty()) {
    if (const auto found = Valuations.find(code); found != Valuations.end()) {
      return found->second.Money;
    }
    if (code != NormalizeCurrency(Original.Currency)) return std::nullopt;
  }
  return Original;
}

CostQuote CostQuote::WithSelected(std::string_view currency) const {
  CostQuote copy = *this;
  copy.Selected = SelectForDisplay(currency);
  if (copy.Selected) {
    if (detail::QuoteHasCompleteCostFact(copy)) {
      copy.Complete = true;
      copy.IncompleteReason.clear();
    }
  } else {
    copy.Complete = false;
    if (detail::IsBlank(copy.IncompleteReason)) copy.IncompleteReason = kDisplayUnavailableReason;
  }
  return copy;
}

double CostQuote::LegacyCostFloat() const {
  return Selected ? Selected->Float64() : Original.Float64();
}

std::string CostQuote::LegacyCurrencySymbol() const {
  return CurrencySymbol(Selected && !Selected->Currency.empty() ? Selected->Currency
                                                                : Original.Currency);
}

std::string CostQuote::LegacyCurrencyCode() const {
  return NormalizeCurrency(Selected && !Selected->Currency.empty() ? Selected->Currency
                                                                   : Original.Currency);
}

CostQuote NormalizeQuote(const CostQuote& quote) {
  CostQuote out = quote;
  if (!out.CostComplete && !out.DisplayComplete && out.Complete) {
    out.CostComplete = out.DisplayComplete = true;
  }
  if (!OneOf(out.DisplayStatus,
             {kDisplayMatched, kDisplayFallbackOriginal, kDisplayBucketed, kDisplayUnavailable})) {
    out.DisplayStatus.clear();
  }
  if (!OneOf(out.AggregateMode,
             {kAggregateSingleCurrency, kAggregateCommonValuation, kAggregateCurrencyBuckets})) {
    out.AggregateMode.clear();
  }
  if (!OneOf(out.RateBand, {"peak", "off_peak", "mixed"})) out.RateBand.clear();
  if (out.DisplayStatus.empty()) {
    if (out.Complete) {
      out.DisplayStatus = kDisplayMatched;
    } else if (out.Original.Currency.empty() || out.Original.Amount.empty() ||
               out.IncompleteReason == "no_price") {
      out.DisplayStatus = kDisplayUnavailable;
    } else {
      out.DisplayStatus = kDisplayFallbackOriginal;
    }
  }
  if (out.AggregateMode.empty()) {
    if (out.OriginalTotals.size() >= 2) {
      out.AggregateMode = kAggregateCurrencyBuckets;
    } else if (out.Selected) {
      out.AggregateMode = kAggregateSingleCurrency;
    }
  }
  out.Complete = out.DisplayComplete;
  return out;
}

namespace detail {

bool QuoteHasCompleteCostFact(const CostQuote& quote) {
  if (quote.CostComplete) return true;
  if (std::find(kCostFactDenials.begin(), kCostFactDenials.end(), quote.IncompleteReason) !=
      kCostFactDenials.end()) {
    return false;
  }
  if (quote.Complete) return true;
  const std::string code = NormalizeCurrency(quote.Original.Currency);
  if (code.empty()) return false;
  const auto found = quote.Valuations.find(code);
  return found != quote.Valuations.end() && NormalizeCurrency(found->second.Money.Currency) == code;
}

}  // namespace detail
}  // namespace quillmar::billing
