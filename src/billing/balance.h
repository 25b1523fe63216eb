// The remaining balance of a DeepSeek account, fetched from the vendor's
// balance endpoint and rendered for display. Balances stay text exactly as
// the vendor wrote them; they are never parsed into amounts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "http/client.h"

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

// The largest part of an answer that is read.
inline constexpr std::size_t kMaxBalanceBody = 65536;

// Asks url (the "/user/balance" endpoint) for the balance, with the key as a
// bearer token, through the caller's client (netclient builds one that
// follows the network proxy setting). A blank URL asks nothing and gives no
// balance. The request ends after 12 seconds at the latest. The key never
// appears in an error text, even when the server echoes it.
[[nodiscard]] base::Result<std::optional<Balance>> FetchWithClient(const base::Context& ctx,
                                                                   http::Client& client,
                                                                   std::string_view url,
                                                                   std::string_view api_key);

}  // namespace quillmar::billing
