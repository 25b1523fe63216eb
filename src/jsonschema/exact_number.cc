#include "jsonschema/exact_number.h"

#include <fmt/format.h>
#include <gmpxx.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quillmar::jsonschema::detail {
namespace {

using nlohmann::json;

// Beyond this power of ten an exact value costs more memory than a
// comparison is worth; such a text (a zero with a huge exponent, a number
// below the smallest double) compares as its double.
constexpr long kMaxExponent = 100000;

// The exact value of a JSON number text ("-12.5e-3"), when it is one.
std::optional<mpq_class> DecimalValue(std::string_view text) {
  size_t at = 0;
  bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  std::string digits;
  long exponent = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') digits += text[at++];
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      digits += text[at++];
      --exponent;
    }
  }
  if (digits.empty()) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool minus = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    long written = 0;
    if (at == text.size()) return std::nullopt;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      written = written * 10 + (text[at++] - '0');
      if (written > kMaxExponent * 10) return std::nullopt;
    }
    exponent += minus ? -written : written;
  }
  if (at != text.size()) return std::nullopt;
  mpz_class mantissa(digits, 10);
  if (mantissa == 0) return mpq_class(0);
  if (exponent > kMaxExponent || exponent < -kMaxExponent) return std::nullopt;
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(std::labs(exponent)));
  mpq_class value = exponent >= 0 ? mpq_class(mantissa * scale) : mpq_class(mantissa, scale);
  value.canonicalize();
  return negative ? mpq_class(-value) : value;
}

// The exact value a number stands for, when it has one.
std::optional<mpq_class> ExactValue(const json& number, const NumberTexts& texts) {
  if (number.is_number_unsigned()) {
    return mpq_class(mpz_class(fmt::format("{}", number.get<std::uint64_t>()), 10));
  }
  if (number.is_number_integer()) {
    return mpq_class(mpz_class(fmt::format("{}", number.get<std::int64_t>()), 10));
  }
  if (const std::string* text = texts.Find(number)) return DecimalValue(*text);
  double value = number.get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return DecimalValue(fmt::format("{}", value));
}

int CompareDoubles(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }

}  // namespace

const std::string* NumberTexts::Find(const json& node) const {
  for (const NumberTexts* at = this; at != nullptr; at = at->Also) {
    if (auto it = at->ByNode.find(&node); it != at->ByNode.end()) return &it->second;
  }
  return nullptr;
}

NumberTexts BindNumberTexts(const json& root, const std::vector<base::JsonNumberText>& numbers) {
  NumberTexts out;
  for (const base::JsonNumberText& number : numbers) {
    try {
      const json& node = root.at(json::json_pointer(number.Pointer));
      if (node.is_number_float()) out.ByNode[&node] = number.Text;
    } catch (const json::exception&) {
      // A place a later member of the same name replaced.
    }
  }
  return out;
}

int CompareNumbers(const json& a, const json& b, const NumberTexts& texts) {
  if (a.is_number_integer() && b.is_number_integer()) {
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      if (a.is_number_unsigned() && b.is_number_unsigned()) {
        auto x = a.get<std::uint64_t>(), y = b.get<std::uint64_t>();
        return x < y ? -1 : x > y ? 1 : 0;
      }
      // One is unsigned (and above INT64_MAX or non-negative), the other signed.
      if (a.is_number_unsigned()) {
        std::int64_t y = b.get<std::int64_t>();
        if (y < 0) return 1;
        auto x = a.get<std::uint64_t>();
        auto yu = static_cast<std::uint64_t>(y);
        return x < yu ? -1 : x > yu ? 1 : 0;
      }
      std::int64_t x = a.get<std::int64_t>();
      if (x < 0) return -1;
      auto xu = static_cast<std::uint64_t>(x), y = b.get<std::uint64_t>();
      return xu < y ? -1 : xu > y ? 1 : 0;
    }
    auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  std::optional<mpq_class> x = ExactValue(a, texts), y = ExactValue(b, texts);
  if (!x || !y) return CompareDoubles(a.get<double>(), b.get<double>());
  return cmp(*x, *y) < 0 ? -1 : cmp(*x, *y) > 0 ? 1 : 0;
}

bool IsMultipleOf(const json& value, const json& divisor, const NumberTexts& texts) {
  if (value.is_number_integer() && divisor.is_number_integer() && !value.is_number_unsigned() &&
      !divisor.is_number_unsigned()) {
    std::int64_t d = divisor.get<std::int64_t>();
    return value.get<std::int64_t>() % d == 0;
  }
  std::optional<mpq_class> x = ExactValue(value, texts), d = ExactValue(divisor, texts);
  if (x && d && *d != 0) {
    mpq_class quotient = *x / *d;
    return quotient.get_den() == 1;
  }
  double xd = value.get<double>(), dd = divisor.get<double>();
  if (!std::isfinite(xd) || dd == 0) return false;
  return std::fmod(xd, dd) == 0.0;
}

bool IsWholeNumber(const json& value, const NumberTexts& texts) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  if (std::optional<mpq_class> exact = ExactValue(value, texts)) return exact->get_den() == 1;
  double d = value.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

}  // namespace quillmar::jsonschema::detail
