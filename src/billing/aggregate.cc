#include "billing/aggregate.h"

#include <map>
#include <set>
#include <string>

#include "billing/currency.h"
#include "billing/text_helpers.h"

namespace quillmar::billing {
namespace {

constexpr std::string_view kAggregateSource = "aggregate";

CostQuote EmptyAggregate(const std::string& display) {
  CostQuote out;
  out.Original = Money{.Amount = "0", .Currency = display};
  out.Estimated = true;
  out.DisplayStatus = kDisplayUnavailable;
  out.AggregateMode = kAggregateSingleCurrency;
  out.IncompleteReason = "no_usage";
  return out;
}

// The valuation of quote whose key normalises to code, if any.
const Valuation* FindValuation(const CostQuote& quote, const std::string& code) {
  for (const auto& [key, valuation] : quote.Valuations) {
    if (NormalizeCurrency(key) == code) return &valuation;
  }
  return nullptr;
}

class QuoteAccumulator {
 public:
  QuoteAccumulator(std::string display, const base::Clock& clock)
      : display_(std::move(display)), today_(detail::FormatUtcDate(clock.Now())) {
    out_.Estimated = true;
  }

  void Add(const CostQuote& stored) {
    const CostQuote quote = NormalizeQuote(stored);
    if (!detail::QuoteHasCompleteCostFact(quote)) {
      cost_facts_complete_ = false;
      if (detail::IsBlank(out_.IncompleteReason)) out_.IncompleteReason = quote.IncompleteReason;
    }
    if (quote.LegacyEstimate) out_.LegacyEstimate = true;
    if (!detail::IsBlank(quote.BillingMode)) modes_.insert(quote.BillingMode);
    if (quote.RateBand == "peak" || quote.RateBand == "off_peak") {
      rate_bands_.insert(quote.RateBand);
    } else {
      unknown_rate_band_ = true;
    }
    if (quote.RateDate > out_.RateDate) out_.RateDate = quote.RateDate;

    const std::string original_currency = NormalizeCurrency(quote.Original.Currency);
    if (!quote.OriginalTotals.empty()) {
      for (const Money& total : quote.OriginalTotals) {
        AddOriginal(NormalizeCurrency(total.Currency), total.AmountValue());
      }
    } else {
      AddOriginal(original_currency, quote.Original.AmountValue());
    }
    if (!display_.empty() && FindValuation(quote, display_) == nullptr &&
        original_currency != display_) {
      display_complete_ = false;
    }
    bool original_valued = false;
    for (const auto& [key, valuation] : quote.Valuations) {
      const std::string code = NormalizeCurrency(key);
      if (code.empty()) continue;
      if (code == original_currency) original_valued = true;
      AddValuation(code, valuation);
    }
    if (!original_currency.empty() && !original_valued) {
      AddValuation(original_currency, IdentityValuation(quote.Original));
    }
  }

  CostQuote Finish() {
    out_.CostComplete = cost_facts_complete_;
    if (original_complete_ && !original_currency_.empty()) {
      out_.Original = MoneyOf(original_total_, original_currency_);
      SyncOriginalValuation();
    } else {
      out_.Original = Money{.Amount = "0", .Currency = ""};
    }
    if (original_totals_.size() >= 2) {
      for (const auto& [code, total] : original_totals_) {
        out_.OriginalTotals.push_back(MoneyOf(total, code));
      }
    }
    if (modes_.size() == 1) out_.BillingMode = *modes_.begin();
    if (!unknown_rate_band_) {
      if (rate_bands_.size() == 1) out_.RateBand = *rate_bands_.begin();
      if (rate_bands_.size() == 2) out_.RateBand = "mixed";
    }
    SelectDisplay();
    return std::move(out_);
  }

 private:
  Valuation IdentityValuation(const Money& money) const {
    return Valuation{.Money = money,
                     .Basis = std::string(kBasisIdentity),
                     .Source = std::string(kAggregateSource),
                     .AsOf = today_};
  }

  void AddOriginal(const std::string& currency, Amount amount) {
    if (!currency.empty()) original_totals_[currency] = original_totals_[currency].Add(amount);
    if (original_currency_.empty()) {
      original_currency_ = currency;
      original_total_ = amount;
    } else if (currency == original_currency_) {
      original_total_ = original_total_.Add(amount);
    } else {
      original_complete_ = false;
    }
  }

  // The first valuation seen in a currency keeps its basis, source, date and
  // rate snapshot; its money becomes the running total.
  void AddValuation(const std::string& code, const Valuation& valuation) {
    Amount& total = totals_[code];
    total = total.Add(valuation.Money.AmountValue());
    auto [it, inserted] = out_.Valuations.try_emplace(code, valuation);
    it->second.Money = MoneyOf(total, code);
    if (valuation.Stale) it->second.Stale = true;
  }

  void SyncOriginalValuation() {
    auto [it, inserted] =
        out_.Valuations.try_emplace(original_currency_, IdentityValuation(out_.Original));
    it->second.Money = out_.Original;
  }

  void SelectDisplay() {
    const auto display_valuation = out_.Valuations.find(display_);
    if (display_.empty() && original_complete_ && cost_facts_complete_) {
      out_.Selected = out_.Original;
      out_.DisplayComplete = out_.Complete = true;
      out_.DisplayStatus = kDisplayMatched;
      out_.AggregateMode = kAggregateSingleCurrency;
      return;
    }
    if (!display_.empty() && display_valuation != out_.Valuations.end() && display_complete_ &&
        cost_facts_complete_) {
      out_.Selected = display_valuation->second.Money;
      out_.DisplayComplete = out_.Complete = true;
      out_.DisplayStatus = kDisplayMatched;
      out_.AggregateMode =
          original_totals_.size() < 2 ? kAggregateSingleCurrency : kAggregateCommonValuation;
      return;
    }
    out_.DisplayComplete = out_.Complete = false;
    out_.Selected.reset();
    std::string_view reason;
    if (cost_facts_complete_ && original_complete_) {
      out_.Selected = out_.Original;
      out_.DisplayStatus = kDisplayFallbackOriginal;
      out_.AggregateMode = kAggregateSingleCurrency;
      reason = "display_unavailable";
    } else if (cost_facts_complete_) {
      out_.DisplayStatus = kDisplayBucketed;
      out_.AggregateMode = kAggregateCurrencyBuckets;
      reason = "currency_buckets";
    } else {
      out_.DisplayStatus = kDisplayUnavailable;
      reason = "incomplete_cost_fact";
    }
    if (detail::IsBlank(out_.IncompleteReason)) out_.IncompleteReason = reason;
  }

  CostQuote out_;
  const std::string display_;
  const std::string today_;
  std::map<std::string, Amount> totals_;
  std::string original_currency_;
  Amount original_total_;
  std::map<std::string, Amount> original_totals_;
  bool original_complete_ = true;
  bool cost_facts_complete_ = true;
  bool display_complete_ = true;
  std::set<std::string> modes_;
  std::set<std::string> rate_bands_;
  bool unknown_rate_band_ = false;
};

}  // namespace

CostQuote AggregateQuotes(std::span<const CostQuote> quotes, std::string_view display_currency,
                          const base::Clock& clock) {
  std::string display = NormalizeCurrency(display_currency);
  if (quotes.empty()) return EmptyAggregate(display);
  QuoteAccumulator accumulator(std::move(display), clock);
  for (const CostQuote& quote : quotes) accumulator.Add(quote);
  return accumulator.Finish();
}

}  // namespace quillmar::billing
