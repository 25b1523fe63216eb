#include "billing/money.h"

#include "billing/currency.h"

namespace quillmar::billing {

billing::Amount Money::AmountValue() const {
  return NewAmountFromString(Amount).value_or(billing::Amount());
}

bool Money::IsZero() const { return AmountValue().Nanos() == 0; }

double Money::Float64() const { return AmountValue().Float64(); }

Money MoneyOf(billing::Amount amount, std::string_view currency) {
  return Money{.Amount = amount.String(), .Currency = NormalizeCurrency(currency)};
}

std::string CurrencyMismatchError::Message() const {
  return "billing: cannot add " + first_ + " and " + second_;
}

base::Result<Money> AddMoney(const Money& a, const Money& b) {
  std::string first = NormalizeCurrency(a.Currency);
  std::string second = NormalizeCurrency(b.Currency);
  if (first.empty()) first = second;
  if (second.empty()) second = first;
  if (first.empty()) return Money{.Amount = "0", .Currency = ""};
  if (first != second) {
    return base::Fail(base::Make<CurrencyMismatchError>(std::move(first), std::move(second)));
  }
  return MoneyOf(a.AmountValue().Add(b.AmountValue()), first);
}

}  // namespace quillmar::billing
