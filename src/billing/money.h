// Money: an amount written as decimal text together with a currency code.
// The text form lets money survive a store-and-reload exactly; readers parse
// it again, and text that does not parse counts as zero.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "billing/amount.h"

namespace quillmar::billing {

struct Money {
  // Decimal text as Amount::String writes it.
  std::string Amount;
  // Normalised currency code; may be empty.
  std::string Currency;

  // The parsed amount; 0 when the text does not parse.
  billing::Amount AmountValue() const;
  // True when the text does not parse or is zero.
  bool IsZero() const;
  // The parsed amount divided by 10^9; 0 when it does not parse.
  double Float64() const;

  friend bool operator==(const Money&, const Money&) = default;
};

// The amount's text with the normalised currency.
Money MoneyOf(billing::Amount amount, std::string_view currency);

// The sum in the common currency. A missing currency takes the other one's;
// two missing give "0" without currency. Different currencies fail with
// CurrencyMismatchError; they are never added.
[[nodiscard]] base::Result<Money> AddMoney(const Money& a, const Money& b);

// "billing: cannot add %s and %s".
class CurrencyMismatchError : public base::ErrorBase {
 public:
  CurrencyMismatchError(std::string first, std::string second)
      : first_(std::move(first)), second_(std::move(second)) {}
  // The text above, naming both currencies.
  std::string Message() const override;
  const std::string& First() const { return first_; }
  const std::string& Second() const { return second_; }

 private:
  std::string first_;
  std::string second_;
};

}  // namespace quillmar::billing
