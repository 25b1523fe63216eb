#include "billing/currency.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::billing {
namespace {

struct Alias {
  std::string_view Name;
  std::string_view Code;
};

// Upper-cased names, first match wins.
constexpr std::array kNames = {
    Alias{"USD", "USD"},      Alias{"US$", "USD"},   Alias{"DOLLAR", "USD"},
    Alias{"DOLLARS", "USD"},  Alias{"CNY", "CNY"},   Alias{"CNH", "CNY"},
    Alias{"RMB", "CNY"},      Alias{"YUAN", "CNY"},  Alias{"RENMINBI", "CNY"},
    Alias{"EUR", "EUR"},      Alias{"EURO", "EUR"},  Alias{"EUROS", "EUR"},
    Alias{"GBP", "GBP"},      Alias{"POUND", "GBP"}, Alias{"POUNDS", "GBP"},
    Alias{"STERLING", "GBP"}, Alias{"JPY", "JPY"},   Alias{"YEN", "JPY"},
};

// The yen sign stands for the renminbi here, not for JPY.
constexpr std::array kSymbols = {
    Alias{"$", "USD"},      Alias{"\u00A3", "GBP"}, Alias{"\u00A5", "CNY"},
    Alias{"\uFFE5", "CNY"}, Alias{"\u20AC", "EUR"},
};

bool IsThreeAsciiLetters(std::string_view text) {
  if (text.size() != 3) return false;
  return std::all_of(text.begin(), text.end(), base::IsAsciiAlpha);
}

// Counts code points: continuation bytes of UTF-8 are not characters.
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::string NormalizeCurrency(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return {};
  std::string upper = base::AsciiUpper(trimmed);
  for (const Alias& alias : kNames) {
    if (upper == alias.Name) return std::string(alias.Code);
  }
  for (const Alias& alias : kSymbols) {
    if (trimmed == alias.Name) return std::string(alias.Code);
  }
  if (IsThreeAsciiLetters(trimmed)) return upper;
  return std::string(trimmed);
}

std::string CurrencySymbol(std::string_view currency) {
  std::string code = NormalizeCurrency(currency);
  if (code.empty() || code == "CNY" || code == "JPY") return "\u00A5";
  if (code == "USD") return "$";
  if (code == "EUR") return "\u20AC";
  if (code == "GBP") return "\u00A3";
  if (CharacterCount(code) == 3) return code + " ";
  return code;
}

bool SameCurrency(std::string_view a, std::string_view b) {
  const std::string code = NormalizeCurrency(a);
  return !code.empty() && code == NormalizeCurrency(b);
}

}  // namespace quillmar::billing
