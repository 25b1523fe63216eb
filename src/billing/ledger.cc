#include "billing/ledger.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "billing/aggregate.h"
#include "billing/currency.h"
#include "billing/text_helpers.h"

namespace quillmar::billing {
namespace {

constexpr std::string_view kDefaultUsageSource = "executor";

// Counters saturate rather than wrap on absurd usage figures.
void AddCount(std::int64_t& counter, std::int64_t value) {
  if (__builtin_add_overflow(counter, value, &counter)) {
    counter = value > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
  }
}

// One Money per currency, sorted by code: the existing totals plus the new
// quote's totals (or its original when it has none). Blank currencies are
// left out.
std::vector<Money> MergeOriginalTotals(const std::vector<Money>& existing, const CostQuote& quote) {
  std::map<std::string, Amount> sums;
  const auto add = [&](const Money& money) {
    const std::string code = NormalizeCurrency(money.Currency);
    if (code.empty()) return;
    sums[code] = sums[code].Add(money.AmountValue());
  };
  for (const Money& money : existing) add(money);
  if (!quote.OriginalTotals.empty()) {
    for (const Money& money : quote.OriginalTotals) add(money);
  } else {
    add(quote.Original);
  }
  std::vector<Money> merged;
  merged.reserve(sums.size());
  for (const auto& [code, amount] : sums) merged.push_back(MoneyOf(amount, code));
  return merged;
}

void MergeQuote(CostQuote& into, const CostQuote& quote) {
  into.RatedAt.clear();
  bool mixed = false;
  if (!into.OriginalTotals.empty()) {
    into.OriginalTotals = MergeOriginalTotals(into.OriginalTotals, quote);
    mixed = true;
  } else if (base::Result<Money> sum = AddMoney(into.Original, quote.Original)) {
    into.Original = *std::move(sum);
  } else {
    into.OriginalTotals = MergeOriginalTotals({into.Original}, quote);
    mixed = true;
  }
  if (mixed) {
    into.CostComplete = true;
    into.DisplayComplete = false;
    into.DisplayStatus = kDisplayBucketed;
    into.AggregateMode = kAggregateCurrencyBuckets;
    into.IncompleteReason = "mixed_original_currencies";
  }

  for (const auto& [key, valuation] : quote.Valuations) {
    const std::string code = NormalizeCurrency(key);
    if (code.empty()) continue;
    const auto found = into.Valuations.find(code);
    if (found == into.Valuations.end()) {
      into.Valuations.emplace(code, valuation);
      continue;
    }
    base::Result<Money> sum = AddMoney(found->second.Money, valuation.Money);
    if (!sum) continue;
    found->second.Money = *std::move(sum);
    if (valuation.Stale) found->second.Stale = true;
  }

  if (quote.Estimated) into.Estimated = true;
  if (!quote.Complete) {
    into.DisplayComplete = false;
    if (detail::IsBlank(into.IncompleteReason)) into.IncompleteReason = quote.IncompleteReason;
  }
  into.CostComplete = into.CostComplete && quote.CostComplete;
  if (into.DisplayStatus != kDisplayBucketed) into.DisplayStatus = quote.DisplayStatus;
}

}  // namespace

std::string LedgerKey(std::string_view model_ref, std::string_view usage_source,
                      std::string_view fingerprint, std::string_view rate_date) {
  return fmt::format("{}|{}|{}|{}", base::TrimSpace(model_ref), base::TrimSpace(usage_source),
                     base::TrimSpace(fingerprint), base::TrimSpace(rate_date));
}

Ledger NewLedger() {
  Ledger ledger;
  ledger.Version = 1;
  return ledger;
}

void Ledger::Add(const UsageTokens& usage, const CostQuote& quote, base::WallTime time,
                 const base::Clock& clock) {
  if (Version == 0) Version = 1;
  if (detail::IsZeroTime(time)) time = clock.Now();

  const CostQuote normalized = NormalizeQuote(quote);
  std::string source(base::TrimSpace(normalized.UsageSource));
  if (source.empty()) source = kDefaultUsageSource;
  std::string key =
      LedgerKey(normalized.ModelRef, source, normalized.PricingFingerprint, normalized.RateDate);

  auto found = Entries.find(key);
  if (found == Entries.end()) {
    LedgerEntry entry{
        .Key = key,
        .ModelRef = normalized.ModelRef,
        .UsageSource = source,
        .PricingFingerprint = normalized.PricingFingerprint,
        .RateDate = normalized.RateDate,
        .OccurredAt = time,
        .Quote = normalized,
    };
    found = Entries.emplace(std::move(key), std::move(entry)).first;
  } else {
    MergeQuote(found->second.Quote, normalized);
  }

  LedgerEntry& entry = found->second;
  AddCount(entry.PromptTokens, usage.PromptTokens);
  AddCount(entry.CompletionTokens, usage.CompletionTokens);
  AddCount(entry.TotalTokens, usage.PromptTokens);
  AddCount(entry.TotalTokens, usage.CompletionTokens);
  if (static_cast<__int128>(usage.CacheHitTokens) + usage.CacheMissTokens > 0) {
    AddCount(entry.CacheHitTokens, usage.CacheHitTokens);
    AddCount(entry.CacheMissTokens, usage.CacheMissTokens);
  } else {
    AddCount(entry.CacheMissTokens, usage.PromptTokens);
  }
  AddCount(entry.RequestCount, 1);
  if (time > entry.OccurredAt) entry.OccurredAt = time;
}

CostQuote Ledger::Total(std::string_view display_currency, const base::Clock& clock) const {
  std::vector<CostQuote> quotes;
  quotes.reserve(Entries.size());
  for (const auto& [key, entry] : Entries) quotes.push_back(entry.Quote);
  // The order decides whose values win where the aggregation keeps the first.
  std::stable_sort(quotes.begin(), quotes.end(), [](const CostQuote& a, const CostQuote& b) {
    return a.ModelRef + a.UsageSource < b.ModelRef + b.UsageSource;
  });
  return AggregateQuotes(quotes, display_currency, clock);
}

CostQuote Ledger::SelectDisplay(std::string_view display_currency, const base::Clock& clock) const {
  return Total(display_currency, clock);
}

std::map<std::string, std::vector<LedgerEntry>> Ledger::EntriesBySource() const {
  std::map<std::string, std::vector<LedgerEntry>> groups;
  for (const auto& [key, entry] : Entries) groups[entry.UsageSource].push_back(entry);
  return groups;
}

}  // namespace quillmar::billing
