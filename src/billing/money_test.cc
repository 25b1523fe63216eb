#include "billing/money.h"

#include <gtest/gtest.h>

#include "billing/currency.h"

namespace quillmar::billing {
namespace {

TEST(CurrencyTest, NormalizeCurrency) {
  const struct {
    const char* Text;
    const char* Code;
  } cases[] = {
      {"  rmb ", "CNY"}, {"us$", "USD"},         {"Dollars", "USD"},
      {"cnh", "CNY"},    {"yuan", "CNY"},        {"Renminbi", "CNY"},
      {"euro", "EUR"},   {"EUROS", "EUR"},       {"sterling", "GBP"},
      {"pound", "GBP"},  {"yen", "JPY"},         {"jpy", "JPY"},
      {"$", "USD"},      {"\u00A3", "GBP"},      {"\u00A5", "CNY"},
      {"\uFFE5", "CNY"}, {"\u20AC", "EUR"},      {"hkd", "HKD"},
      {"btc1", "btc1"},  {"Credits", "Credits"}, {"", ""},
      {"   ", ""},       {" chf\t", "CHF"},      {"US $", "US $"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeCurrency(c.Text), c.Code) << '"' << c.Text << '"';
  }
}

TEST(CurrencyTest, CurrencySymbol) {
  const struct {
    const char* Currency;
    const char* Symbol;
  } cases[] = {
      {"", "\u00A5"},
      {"CNY", "\u00A5"},
      {"rmb", "\u00A5"},
      {"JPY", "\u00A5"},
      {"usd", "$"},
      {"eur", "\u20AC"},
      {"\u00A3", "\u00A3"},
      {"chf", "CHF "},
      {"HKD", "HKD "},
      {"Credits", "Credits"},
      {"\u20A9", "\u20A9"},
      // Three characters, not three bytes, make a code.
      {"\u20A9\u20A9\u20A9", "\u20A9\u20A9\u20A9 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurrencySymbol(c.Currency), c.Symbol) << '"' << c.Currency << '"';
  }
}

TEST(CurrencyTest, SameCurrency) {
  EXPECT_FALSE(SameCurrency("", ""));
  EXPECT_FALSE(SameCurrency(" ", ""));
  EXPECT_TRUE(SameCurrency("yuan", "CNY"));
  EXPECT_TRUE(SameCurrency("\u00A5", "rmb"));
  EXPECT_FALSE(SameCurrency("\u00A5", "JPY"));
  EXPECT_FALSE(SameCurrency("USD", "EUR"));
  EXPECT_FALSE(SameCurrency("USD", ""));
}

TEST(MoneyTest, ReadersTreatUnparsableTextAsZero) {
  const struct {
    const char* Amount;
    std::int64_t Nanos;
    bool Zero;
  } cases[] = {
      {"1.5", 1'500'000'000, false},
      {"0", 0, true},
      {"", 0, true},
      {"abc", 0, true},
      {"-0.25", -250'000'000, false},
      {"1e999999999", std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    const Money money{.Amount = c.Amount, .Currency = "CNY"};
    EXPECT_EQ(money.AmountValue().Nanos(), c.Nanos) << c.Amount;
    EXPECT_EQ(money.IsZero(), c.Zero) << c.Amount;
    EXPECT_EQ(money.Float64(), static_cast<double>(c.Nanos) / 1e9) << c.Amount;
  }
}

TEST(MoneyTest, MoneyOfWritesTextAndNormalisedCode) {
  EXPECT_EQ(MoneyOf(Amount(2'429'000'000), " rmb "), (Money{.Amount = "2.429", .Currency = "CNY"}));
  EXPECT_EQ(MoneyOf(Amount(), ""), (Money{.Amount = "0", .Currency = ""}));
}

TEST(MoneyTest, AddMoney) {
  const struct {
    const char* Name;
    Money A, B;
    Money Sum;
  } cases[] = {
      {"missing currency takes the other", {"1.5", ""}, {"2", "CNY"}, {"3.5", "CNY"}},
      {"names of one currency", {"1", "rmb"}, {"0.25", "\u00A5"}, {"1.25", "CNY"}},
      {"both missing gives bare zero", {"1", ""}, {"2", " "}, {"0", ""}},
      {"unparsable counts as zero", {"junk", "USD"}, {"2", "USD"}, {"2", "USD"}},
      {"saturates", {"9223372036", "USD"}, {"9223372036", "USD"}, {"9223372036.854775807", "USD"}},
  };
  for (const auto& c : cases) {
    const base::Result<Money> sum = AddMoney(c.A, c.B);
    ASSERT_TRUE(sum.has_value()) << c.Name << ": " << sum.error().Message();
    EXPECT_EQ(*sum, c.Sum) << c.Name;
  }
}

TEST(MoneyTest, DifferentCurrenciesNeverAdd) {
  const base::Result<Money> sum =
      AddMoney(Money{.Amount = "1", .Currency = "usd"}, Money{.Amount = "1", .Currency = "\u20AC"});
  ASSERT_FALSE(sum.has_value());
  EXPECT_EQ(sum.error().Message(), "billing: cannot add USD and EUR");
  const auto* mismatch = base::As<CurrencyMismatchError>(sum.error());
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->First(), "USD");
  EXPECT_EQ(mismatch->Second(), "EUR");
}

}  // namespace
}  // namespace quillmar::billing
