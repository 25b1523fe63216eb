// The quote ledger: folds the quotes of a session into one entry per model,
// usage source, price list and rate date, with token counters, so that a
// session's cost can be listed by model and totalled. It has no lock; its
// owner serialises Add and the readers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/time_format.h"
#include "billing/quote.h"

namespace quillmar::billing {

struct LedgerEntry {
  std::string Key;
  std::string ModelRef;     // of the first quote
  std::string UsageSource;  // "executor" when the quote had none
  std::string PricingFingerprint;
  std::string RateDate;
  base::WallTime OccurredAt = base::kZeroTime;  // latest usage time seen
  CostQuote Quote;                              // the merged quote
  std::int64_t PromptTokens = 0;
  std::int64_t CompletionTokens = 0;
  std::int64_t TotalTokens = 0;
  std::int64_t CacheHitTokens = 0;
  // Prompt tokens count as misses when a request reported neither figure.
  std::int64_t CacheMissTokens = 0;
  std::int64_t RequestCount = 0;

  friend bool operator==(const LedgerEntry&, const LedgerEntry&) = default;
};

// "model|source|fingerprint|date", each field trimmed.
std::string LedgerKey(std::string_view model_ref, std::string_view usage_source,
                      std::string_view fingerprint, std::string_view rate_date);

class Ledger {
 public:
  int Version = 0;  // 1 once anything was added
  std::map<std::string, LedgerEntry> Entries;

  // Files one request's usage and quote under its key, merging with an
  // entry of the same key. A zero time means now, read from clock.
  void Add(const UsageTokens& usage, const CostQuote& quote, base::WallTime time,
           const base::Clock& clock = base::SystemClock());
  // The aggregate of every entry's quote in display_currency.
  CostQuote Total(std::string_view display_currency,
                  const base::Clock& clock = base::SystemClock()) const;
  CostQuote SelectDisplay(std::string_view display_currency,
                          const base::Clock& clock = base::SystemClock()) const;
  // Copies of the entries grouped by usage source.
  std::map<std::string, std::vector<LedgerEntry>> EntriesBySource() const;

  friend bool operator==(const Ledger&, const Ledger&) = default;
};

// An empty ledger of version 1.
Ledger NewLedger();

}  // namespace quillmar::billing
