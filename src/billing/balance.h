// The remaining balance of a DeepSeek account as the vendor's balance
// endpoint reports it (billing/balance fetches it), rendered for display.
// Balances stay text exactly as the vendor wrote them; they are never parsed
// into amounts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::billing {

struct Balance {
  struct Info {
    std::string Currency;
    std::string TotalBalance;
    std::string GrantedBalance;
    std::string ToppedUpBalance;

    friend bool operator==(const Info&, const Info&) = default;
  };

  bool Available = false;
  std::vector<Info> Infos;

  // The distinct currency codes, sorted.
  std::vector<std::string> Currencies() const;
  // The only currency when it is CNY or USD, else empty.
  std::string PrimaryCurrency() const;
  bool MultiCurrency() const;
  // DisplayForCurrency with no preferred currency.
  std::string Display() const;
  // Such as ¥110.00: the preferred currency's balance when there is one,
  // else the CNY (or first) balance, prefixed with its code when that is not
  // the preferred one.
  std::string DisplayForCurrency(std::string_view preferred) const;

  friend bool operator==(const Balance&, const Balance&) = default;
};

}  // namespace quillmar::billing
