#include "billing/balance.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmar::billing {
namespace {

// The narrow currency codes of balances: only USD and CNY are known.
std::string BalanceCurrencyCode(std::string_view currency) {
  const std::string upper = base::AsciiUpper(base::TrimSpace(currency));
  if (upper == "$" || upper == "US$" || upper == "USD") return "USD";
  if (upper == "\u00A5" || upper == "\uFFE5" || upper == "RMB" || upper == "CNH" ||
      upper == "CNY") {
    return "CNY";
  }
  return {};
}

std::string Symbol(std::string_view currency) {
  const std::string_view trimmed = base::TrimSpace(currency);
  const std::string upper = base::AsciiUpper(trimmed);
  if (upper == "CNY" || upper == "RMB") return "\u00A5";
  if (upper == "USD") return "$";
  if (trimmed.empty()) return {};
  return std::string(trimmed) + " ";
}

std::string ShowInfo(const Balance::Info& info) {
  return Symbol(info.Currency) + std::string(base::TrimSpace(info.TotalBalance));
}

}  // namespace

std::vector<std::string> Balance::Currencies() const {
  std::set<std::string> codes;
  for (const Info& info : Infos) {
    const std::string upper = base::AsciiUpper(base::TrimSpace(info.Currency));
    std::string code = BalanceCurrencyCode(upper);
    if (code.empty()) code = upper;
    if (!code.empty()) codes.insert(std::move(code));
  }
  return {codes.begin(), codes.end()};
}

std::string Balance::PrimaryCurrency() const {
  const std::vector<std::string> codes = Currencies();
  if (codes.size() == 1 && (codes[0] == "CNY" || codes[0] == "USD")) return codes[0];
  return {};
}

bool Balance::MultiCurrency() const { return Currencies().size() > 1; }

std::string Balance::Display() const { return DisplayForCurrency(""); }

std::string Balance::DisplayForCurrency(std::string_view preferred) const {
  if (Infos.empty()) return {};
  const std::string wanted = BalanceCurrencyCode(preferred);
  if (!wanted.empty()) {
    for (const Info& info : Infos) {
      if (BalanceCurrencyCode(info.Currency) == wanted) return ShowInfo(info);
    }
  }
  const auto cny = std::find_if(Infos.begin(), Infos.end(), [](const Info& info) {
    return BalanceCurrencyCode(info.Currency) == "CNY";
  });
  const Info& chosen = cny != Infos.end() ? *cny : Infos.front();
  std::string text = ShowInfo(chosen);
  if (wanted.empty()) return text;
  std::string code = BalanceCurrencyCode(chosen.Currency);
  if (code.empty()) code = base::AsciiUpper(base::TrimSpace(chosen.Currency));
  if (code != wanted) return code + " " + text;
  return text;
}

}  // namespace quillmar::billing
