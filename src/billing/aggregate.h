// Quote aggregation: one CostQuote standing for many (a session, a turn, a
// set of ledger entries) in a requested display currency. It sums original
// costs and valuations per currency, decides whether one common figure can be
// shown, and records why not when it cannot.
#pragma once

#include <span>
#include <string_view>

#include "base/clock.h"
#include "billing/quote.h"

namespace quillmar::billing {

// The aggregate of quotes for display_currency (may be blank). An empty list
// gives the "no_usage" quote in that currency. The clock dates the identity
// valuations the aggregate makes up.
CostQuote AggregateQuotes(std::span<const CostQuote> quotes, std::string_view display_currency,
                          const base::Clock& clock = base::SystemClock());

}  // namespace quillmar::billing
