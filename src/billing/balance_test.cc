// The balance record's currencies and its display text for a preferred
// currency.
#include "billing/balance.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmar::billing {
namespace {

Balance Infos(std::vector<std::pair<std::string, std::string>> infos) {
  Balance balance;
  for (auto& [currency, total] : infos) {
    balance.Infos.push_back({.Currency = currency, .TotalBalance = total});
  }
  return balance;
}

TEST(BalanceTest, Currencies) {
  const Balance two = Infos({{"USD", "15.50"}, {"cny", "110.00"}, {"RMB", "1"}});
  EXPECT_EQ(two.Currencies(), (std::vector<std::string>{"CNY", "USD"}));
  EXPECT_TRUE(two.MultiCurrency());
  EXPECT_EQ(two.PrimaryCurrency(), "");

  const Balance one = Infos({{" $ ", "1"}, {"", "2"}});
  EXPECT_EQ(one.Currencies(), (std::vector<std::string>{"USD"}));
  EXPECT_FALSE(one.MultiCurrency());
  EXPECT_EQ(one.PrimaryCurrency(), "USD");

  EXPECT_EQ(Infos({{"eur", "1"}}).Currencies(), (std::vector<std::string>{"EUR"}));
  EXPECT_EQ(Infos({{"eur", "1"}}).PrimaryCurrency(), "");
  EXPECT_TRUE(Balance{}.Currencies().empty());
}

TEST(BalanceTest, Display) {
  const Balance both = Infos({{"USD", "15.50"}, {"CNY", " 110.00 "}});
  const Balance usd_only = Infos({{"USD", "15.50"}});
  const struct {
    const char* Name;
    Balance Balance;
    const char* Preferred;
    const char* Text;
  } cases[] = {
      {"CNY first by default", both, "", "\u00A5110.00"},
      {"preferred USD", both, "usd", "$15.50"},
      {"preferred currency without a balance code", both, "EUR", "\u00A5110.00"},
      {"preferred yen sign", both, "\uFFE5", "\u00A5110.00"},
      {"only USD with CNY preferred", usd_only, "CNY", "USD $15.50"},
      {"only USD without preference", usd_only, "", "$15.50"},
      {"RMB shows the yen sign", Infos({{"RMB", "3"}}), "", "\u00A53"},
      {"other currency keeps its text", Infos({{"eur", "7.00"}}), "", "eur 7.00"},
      {"other currency with CNY preferred", Infos({{"eur", "7.00"}}), "CNY", "EUR eur 7.00"},
      {"no currency", Infos({{"", "5"}}), "", "5"},
      {"no infos", Balance{}, "CNY", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Balance.DisplayForCurrency(c.Preferred), c.Text) << c.Name;
  }
  EXPECT_EQ(both.Display(), "\u00A5110.00");
}

}  // namespace
}  // namespace quillmar::billing
