#include "gosource/literals.h"

#include <string_view>

#include <utf8proc.h>

#include "base/ascii.h"
#include "base/error.h"
#include "base/utf8.h"

namespace quillmar::gosource {
namespace {

std::optional<LiteralFault> Fault(const Token& t, size_t offset, std::string message) {
  return LiteralFault{t.Pos + offset, std::move(message)};
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 16;
}

std::string_view BaseName(int base) {
  switch (base) {
    case 2:
      return "binary";
    case 8:
      return "octal";
    case 16:
      return "hexadecimal";
    default:
      return "decimal";
  }
}

// Number literals: a base prefix, digits of that base with "_" only
// between two digits (or after the prefix), a radix point and an exponent
// where the base allows them ("e" for decimal, a required "p" for a
// hexadecimal mantissa with a point), and an "i" suffix for imaginary.
std::optional<LiteralFault> CheckNumber(const Token& t) {
  std::string_view s = t.Text;
  const bool imaginary = s.ends_with('i');
  std::string_view body = imaginary ? s.substr(0, s.size() - 1) : s;
  int base = 10;
  size_t at = 0;
  if (body.size() >= 2 && body[0] == '0') {
    char p = base::ToAsciiLower(body[1]);
    if (p == 'x') base = 16;
    if (p == 'b') base = 2;
    if (p == 'o') base = 8;
    if (base != 10) at = 2;
  }
  const bool prefixed = at == 2;
  // Every "_" must stand between two digits, the base prefix counting as one.
  for (size_t k = 0; k < body.size(); ++k) {
    if (body[k] != '_') continue;
    auto digit_at = [&](size_t j) {
      return j < body.size() && DigitValue(body[j]) < (base == 16 ? 16 : 10);
    };
    bool after_ok = (k > 0 && digit_at(k - 1)) || (prefixed && k == 2);
    if (!after_ok || !digit_at(k + 1)) {
      return Fault(t, k, "'_' must separate successive digits");
    }
  }
  auto digits = [&](int digit_base, size_t& count, std::optional<size_t>& bad) {
    while (at < body.size()) {
      char c = body[at];
      if (c == '_') {
        ++at;
        continue;
      }
      int v = DigitValue(c);
      if (v >= (digit_base == 16 ? 16 : 10)) break;
      if (v >= digit_base && !bad) bad = at;
      ++count;
      ++at;
    }
  };
  size_t int_digits = 0;
  size_t frac_digits = 0;
  std::optional<size_t> bad_digit;
  digits(base, int_digits, bad_digit);
  bool point = false;
  if (at < body.size() && body[at] == '.') {
    point = true;
    ++at;
    digits(base, frac_digits, bad_digit);
  }
  if (int_digits + frac_digits == 0) {
    return Fault(t, 0, std::string(BaseName(base)) + " literal has no digits");
  }
  if (point && (base == 2 || base == 8)) {
    return Fault(t, 0, "invalid radix point in " + std::string(BaseName(base)) + " literal");
  }
  bool exponent = false;
  if (at < body.size()) {
    char e = base::ToAsciiLower(body[at]);
    if ((e == 'e' && base == 10) || (e == 'p' && base == 16)) {
      exponent = true;
      ++at;
      if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
      size_t exp_digits = 0;
      std::optional<size_t> unused;
      digits(10, exp_digits, unused);
      if (exp_digits == 0) return Fault(t, 0, "exponent has no digits");
    } else if (e == 'e' || e == 'p') {
      return Fault(t, at, std::string(1, body[at]) + " exponent requires decimal mantissa");
    }
  }
  if (at < body.size()) {
    return Fault(t, at, "invalid character '" + std::string(1, body[at]) + "' in " +
                            std::string(BaseName(base)) + " literal");
  }
  if (base == 16 && point && !exponent) {
    return Fault(t, 0, "hexadecimal mantissa requires a 'p' exponent");
  }
  if (bad_digit) {
    return Fault(t, *bad_digit,
                 "invalid digit '" + std::string(1, body[*bad_digit]) + "' in " +
                     std::string(BaseName(base)) + " literal");
  }
  // A leading 0 makes an integer octal; a float or an imaginary literal is
  // decimal whatever its leading zeros.
  if (base == 10 && body.size() > 1 && body[0] == '0' && !point && !exponent && !imaginary) {
    for (size_t k = 1; k < body.size(); ++k) {
      if (body[k] == '8' || body[k] == '9') {
        return Fault(t, k, "invalid digit '" + std::string(1, body[k]) + "' in octal literal");
      }
    }
  }
  return std::nullopt;
}

// The escapes of an interpreted string (quote '"') or a rune (quote '\'').
std::optional<LiteralFault> CheckEscapes(const Token& t, char quote) {
  std::string_view s = t.Text;
  for (size_t k = 1; k + 1 < s.size(); ++k) {
    if (s[k] != '\\') continue;
    const size_t start = k;
    char c = s[k + 1];
    int hex_digits = 0;
    switch (c) {
      case 'a':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
      case 'v':
      case '\\':
        ++k;
        continue;
      case 'x':
        hex_digits = 2;
        break;
      case 'u':
        hex_digits = 4;
        break;
      case 'U':
        hex_digits = 8;
        break;
      default:
        break;
    }
    if (c == quote) {
      ++k;
      continue;
    }
    if (c >= '0' && c <= '7') {
      unsigned value = 0;
      for (size_t j = k + 1; j < k + 4; ++j) {
        if (j + 1 >= s.size() || s[j] < '0' || s[j] > '7') {
          return Fault(t, start, "invalid character in escape sequence");
        }
        value = value * 8 + static_cast<unsigned>(s[j] - '0');
      }
      if (value > 255) return Fault(t, start, "octal escape value > 255");
      k += 3;
      continue;
    }
    if (hex_digits == 0) return Fault(t, start, "unknown escape sequence");
    char32_t value = 0;
    for (size_t j = k + 2; j < k + 2 + static_cast<size_t>(hex_digits); ++j) {
      if (j + 1 >= s.size() || DigitValue(s[j]) >= 16) {
        return Fault(t, start, "invalid character in escape sequence");
      }
      value = value * 16 + static_cast<char32_t>(DigitValue(s[j]));
    }
    if (c != 'x' && (value > base::kMaxRune || (value >= 0xD800 && value < 0xE000))) {
      return Fault(t, start, "escape sequence is invalid Unicode code point");
    }
    k += 1 + static_cast<size_t>(hex_digits);
  }
  return std::nullopt;
}

bool IsLetter(char32_t r) {
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

std::optional<LiteralFault> CheckIdent(const Token& t) {
  std::string_view s = t.Text;
  for (size_t k = 0; k < s.size();) {
    if (static_cast<unsigned char>(s[k]) < 0x80) {
      ++k;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(s.substr(k));
    bool digit =
        utf8proc_category(static_cast<utf8proc_int32_t>(r.Rune)) == UTF8PROC_CATEGORY_ND;
    if (!IsLetter(r.Rune) && !(digit && k > 0)) {
      return Fault(t, k, base::Errorf("invalid character U+{:04X} in identifier",
                                      static_cast<unsigned>(r.Rune))
                             .Message());
    }
    k += r.Size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LiteralFault> CheckLiteral(const Token& t) {
  switch (t.Kind) {
    case TokenKind::kNumber:
      return CheckNumber(t);
    case TokenKind::kString:
      if (t.Text.starts_with('"')) return CheckEscapes(t, '"');
      return std::nullopt;
    case TokenKind::kRune:
      return CheckEscapes(t, '\'');
    case TokenKind::kIdent:
      return CheckIdent(t);
    default:
      return std::nullopt;
  }
}

}  // namespace quillmar::gosource
