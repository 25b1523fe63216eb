#include "billing/amount.h"

#include <fmt/format.h>
#include <gmpxx.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::billing {
namespace {

constexpr std::int64_t kMaxNanos = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinNanos = std::numeric_limits<std::int64_t>::min();

// A value of at least 10^11 units is beyond 2^63 nano-units; one below
// 10^-10 units is under a tenth of a nano-unit and rounds to zero. Exponents
// outside these bounds are decided without arithmetic, so the work stays
// proportional to the length of the text.
constexpr std::int64_t kSaturatingMagnitude = 11;
constexpr std::int64_t kVanishingMagnitude = -10;
// Larger exponents are all decided by the bounds above.
constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;

// Rounds r × 10^9 to the nearest integer, halves away from zero, and
// saturates when that does not fit.
Amount AmountFromRat(const mpq_class& r) {
  mpz_class numerator = r.get_num() * Amount::kNanosPerUnit;
  mpz_class denominator = r.get_den();
  if (denominator == 0) denominator = 1;
  const mpz_class half = denominator / 2;
  if (numerator >= 0) {
    numerator += half;
  } else {
    numerator -= half;
  }
  mpz_class quotient;
  mpz_tdiv_q(quotient.get_mpz_t(), numerator.get_mpz_t(), denominator.get_mpz_t());
  static_assert(sizeof(long) == sizeof(std::int64_t));
  if (mpz_fits_slong_p(quotient.get_mpz_t())) return Amount(mpz_get_si(quotient.get_mpz_t()));
  return Amount(sgn(r) > 0 ? kMaxNanos : kMinNanos);
}

std::string_view TakeDigits(std::string_view text, std::size_t* pos) {
  const std::size_t start = *pos;
  while (*pos < text.size() && base::IsAsciiDigit(text[*pos])) ++*pos;
  return text.substr(start, *pos - start);
}

mpz_class IntegerFromDigits(std::string_view digits) {
  mpz_class value;
  const std::string owned(digits);
  mpz_set_str(value.get_mpz_t(), owned.c_str(), 10);
  return value;
}

// [+-]digits[.digits][(e|E)[+-]digits], with digits on at least one side of
// the point.
std::optional<Amount> ParseDecimal(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::string_view whole = TakeDigits(text, &pos);
  std::string_view fraction;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fraction = TakeDigits(text, &pos);
  }
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negative_exponent = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negative_exponent = text[pos] == '-';
      ++pos;
    }
    const std::string_view digits = TakeDigits(text, &pos);
    if (digits.empty()) return std::nullopt;
    for (const char c : digits) {
      exponent = std::min(exponent * 10 + (c - '0'), kExponentCap);
    }
    if (negative_exponent) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;

  std::string significant = std::string(whole) + std::string(fraction);
  significant.erase(0, significant.find_first_not_of('0'));
  if (significant.empty()) return Amount();
  // value = significant × 10^scale, and 10^(count-1+scale) <= value < 10^(count+scale).
  const std::int64_t scale = exponent - static_cast<std::int64_t>(fraction.size());
  const auto count = static_cast<std::int64_t>(significant.size());
  if (count - 1 + scale >= kSaturatingMagnitude) return Amount(negative ? kMinNanos : kMaxNanos);
  if (count + scale <= kVanishingMagnitude) return Amount();

  mpq_class value(IntegerFromDigits(significant));
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(scale < 0 ? -scale : scale));
  if (scale >= 0) {
    value *= power;
  } else {
    value /= power;
  }
  if (negative) value = -value;
  return AmountFromRat(value);
}

// [+-]digits/digits with a non-zero divisor.
std::optional<Amount> ParseFraction(std::string_view text, std::size_t slash) {
  const std::string_view dividend = text.substr(0, slash);
  const std::string_view divisor = text.substr(slash + 1);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < dividend.size() && (dividend[pos] == '+' || dividend[pos] == '-')) {
    negative = dividend[pos] == '-';
    ++pos;
  }
  const std::string_view numerator_digits = TakeDigits(dividend, &pos);
  if (numerator_digits.empty() || pos != dividend.size()) return std::nullopt;
  std::size_t divisor_pos = 0;
  const std::string_view denominator_digits = TakeDigits(divisor, &divisor_pos);
  if (denominator_digits.empty() || divisor_pos != divisor.size()) return std::nullopt;
  const mpz_class denominator = IntegerFromDigits(denominator_digits);
  if (denominator == 0) return std::nullopt;
  mpq_class value(IntegerFromDigits(numerator_digits), denominator);
  value.canonicalize();
  if (negative) value = -value;
  return AmountFromRat(value);
}

}  // namespace

std::string InvalidAmountError::Message() const {
  return "billing: invalid amount " + base::Quote(text_);
}

std::string Amount::String() const {
  const bool negative = nanos_ < 0;
  const std::uint64_t magnitude =
      negative ? -static_cast<std::uint64_t>(nanos_) : static_cast<std::uint64_t>(nanos_);
  constexpr auto kPerUnit = static_cast<std::uint64_t>(kNanosPerUnit);
  std::string text = fmt::format("{}.{:09d}", magnitude / kPerUnit, magnitude % kPerUnit);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (negative) text.insert(0, "-");
  if (text.empty() || text == "-") return "0";
  return text;
}

double Amount::Float64() const {
  return static_cast<double>(nanos_) / static_cast<double>(kNanosPerUnit);
}

Amount Amount::Add(Amount other) const {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(nanos_, other.nanos_, &sum)) {
    return Amount(other.nanos_ > 0 ? kMaxNanos : kMinNanos);
  }
  return Amount(sum);
}

Amount Amount::MulRate(double rate) const {
  if (nanos_ == 0 || rate == 0 || !std::isfinite(rate)) return Amount();
  mpq_class units(mpz_class(static_cast<long>(nanos_)), mpz_class(kNanosPerUnit));
  units.canonicalize();
  return AmountFromRat(mpq_class(units * mpq_class(rate)));
}

Amount NewAmountFromFloat(double value) {
  if (!std::isfinite(value)) return Amount();
  return AmountFromRat(mpq_class(value));
}

base::Result<Amount> NewAmountFromString(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return Amount();
  const std::size_t slash = trimmed.find('/');
  const std::optional<Amount> amount =
      slash == std::string_view::npos ? ParseDecimal(trimmed) : ParseFraction(trimmed, slash);
  if (!amount) return base::Fail(base::Make<InvalidAmountError>(std::string(trimmed)));
  return *amount;
}

}  // namespace quillmar::billing
