// Amount: money as a whole number of nano-units (10^-9) of one currency.
// Every cost, valuation and total of the cost layer is built from it, so that
// sums stay exact; arithmetic saturates at the 64-bit limits.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace quillmar::billing {

class Amount {
 public:
  static constexpr std::int64_t kNanosPerUnit = 1'000'000'000;

  constexpr Amount() = default;
  constexpr explicit Amount(std::int64_t nanos) : nanos_(nanos) {}

  constexpr std::int64_t Nanos() const { return nanos_; }

  // Decimal text without trailing zeros: 1.5, 10, 0.000000001, -0.25, 0.
  std::string String() const;
  // The amount divided by 10^9.
  double Float64() const;
  // The sum, saturated at the 64-bit limits.
  Amount Add(Amount other) const;
  // (amount / 10^9) × rate formed exactly from the rate's binary value and
  // rounded to the nearest nano-unit, halves away from zero. 0 for a zero,
  // NaN or infinite rate.
  Amount MulRate(double rate) const;

  friend constexpr auto operator<=>(Amount, Amount) = default;

 private:
  std::int64_t nanos_ = 0;
};

// The float's exact binary value rounded to the nearest nano-unit (halves
// away from zero), saturated; NaN and infinities give 0. So 0.1 gives
// 100 000 000.
Amount NewAmountFromFloat(double value);

// Reads a decimal number with optional sign, fraction and exponent (12.5,
// -0.003, 1e-3) or a fraction of integers (1/3) exactly, then rounds like
// NewAmountFromFloat. Surrounding white space is ignored; an empty text is 0.
// Anything else fails with InvalidAmountError. The work is bounded by the
// length of the text whatever its exponent says.
[[nodiscard]] base::Result<Amount> NewAmountFromString(std::string_view text);

// "billing: invalid amount %q".
class InvalidAmountError : public base::ErrorBase {
 public:
  explicit InvalidAmountError(std::string text) : text_(std::move(text)) {}
  // The text above, with the amount quoted.
  std::string Message() const override;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quillmar::billing
