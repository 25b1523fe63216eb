// Prices of a model per million tokens, the cost of a usage and the display
// symbol of a currency.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "transcript/usage.h"

namespace quillmar::transcript {

struct Pricing {
  double CacheHit = 0;
  double Input = 0;
  double Output = 0;
  std::string Currency;  // a code, name or symbol

  // Cost of the usage in this pricing's currency.
  double Cost(const Usage& usage) const;
  // Display symbol of Currency ("¥" when empty).
  std::string Symbol() const;

  bool operator==(const Pricing&) const = default;
};

// Both accept an absent pricing or usage: cost 0, symbol "¥".
double CostOf(const Pricing* pricing, const Usage* usage);
std::string SymbolOf(const Pricing* pricing);
std::string CurrencySymbol(std::string_view currency);

// JSON with the field names as keys.
[[nodiscard]] base::Result<std::string> MarshalPricing(const Pricing& pricing);

}  // namespace quillmar::transcript
