#include "billing/amount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace quillmar::billing {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct ParseCase {
  const char* Name;
  std::string Text;
  std::int64_t Nanos;  // ignored when the text must fail
  bool Fails = false;
};

TEST(AmountTest, ParsesExactDecimalsAndFractions) {
  const ParseCase cases[] = {
      {"tenth", "0.1", 100'000'000},
      {"blanks and trailing zero", "  12.50  ", 12'500'000'000},
      {"empty", "", 0},
      {"only blanks", " \t\n", 0},
      {"unicode blanks", "\u00A0\u30001\u3000", 1'000'000'000},
      {"plus sign", "+5", 5'000'000'000},
      {"leading point", ".5", 500'000'000},
      {"trailing point", "5.", 5'000'000'000},
      {"leading zeros", "00012.5000", 12'500'000'000},
      {"negative", "-0.003", -3'000'000},
      {"exponent", "1e-3", 1'000'000},
      {"upper-case exponent", "1E3", 1'000'000'000'000},
      {"signed exponent", "25e+1", 250'000'000'000},
      {"half nano-unit rounds up", "0.0000000005", 1},
      {"negative half rounds down", "-0.0000000005", -1},
      {"one and a half nano-units", "0.0000000015", 2},
      {"just under half", "0.0000000004999", 0},
      {"just over half", "0.00000000050001", 1},
      {"many digits", "123456789012345678901234567890e-30", 123'456'789},
      {"third", "1/3", 333'333'333},
      {"two thirds", "2/3", 666'666'667},
      {"negative two thirds", "-2/3", -666'666'667},
      {"half nano as fraction", "1/2000000000", 1},
      {"negative half nano as fraction", "-1/2000000000", -1},
      {"fraction not reduced", "10/4", 2'500'000'000},
      {"largest amount", "9223372036.854775807", kMax},
      {"rounds down to largest", "9223372036.8547758074", kMax},
      {"one past largest", "9223372036.854775808", kMax},
      {"most negative amount", "-9223372036.854775808", kMin},
      {"one past most negative", "-9223372036.854775809", kMin},
      {"1e40 saturates", "1e40", kMax},
      {"-1e40 saturates", "-1e40", kMin},
      {"huge exponent saturates", "1e999999999", kMax},
      {"huge negative exponent vanishes", "1e-999999999", 0},
      {"negative huge exponent", "-1e999999999", kMin},
      {"zero with huge exponent", "0e999999999", 0},
      {"exponent beyond 64 bits", "1e99999999999999999999999999", kMax},
      {"huge fraction saturates", "99999999999999999999999/1", kMax},
      {"invalid word", "abc", 0, true},
      {"lone point", ".", 0, true},
      {"lone sign", "-", 0, true},
      {"double sign", "--1", 0, true},
      {"exponent without digits", "1e", 0, true},
      {"exponent sign without digits", "1e+", 0, true},
      {"exponent without mantissa", "e5", 0, true},
      {"inner blank", "1 2", 0, true},
      {"hexadecimal", "0x10", 0, true},
      {"digit separator", "1_000", 0, true},
      {"not a number", "NaN", 0, true},
      {"infinity", "Inf", 0, true},
      {"zero divisor", "1/0", 0, true},
      {"signed divisor", "1/-3", 0, true},
      {"empty divisor", "1/", 0, true},
      {"empty dividend", "/3", 0, true},
      {"decimal dividend", "1.5/2", 0, true},
      {"two slashes", "1/2/3", 0, true},
      {"currency attached", "12.5CNY", 0, true},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const base::Result<Amount> amount = NewAmountFromString(c.Text);
    if (c.Fails) {
      ASSERT_FALSE(amount.has_value()) << c.Text << " parsed as " << amount->Nanos();
      EXPECT_NE(base::As<InvalidAmountError>(amount.error()), nullptr);
      continue;
    }
    ASSERT_TRUE(amount.has_value()) << c.Text << ": " << amount.error().Message();
    EXPECT_EQ(amount->Nanos(), c.Nanos) << c.Text;
  }
}

TEST(AmountTest, InvalidTextIsQuotedInTheError) {
  const base::Result<Amount> amount = NewAmountFromString("  abc\n ");
  ASSERT_FALSE(amount.has_value());
  EXPECT_EQ(amount.error().Message(), "billing: invalid amount \"abc\"");
  EXPECT_EQ(NewAmountFromString("1\"x").error().Message(), R"(billing: invalid amount "1\"x")");
}

// The exponent must never be computed: 10^999999999 alone would take
// seconds and hundreds of megabytes.
TEST(AmountTest, HostileExponentsAndLongTextsStayCheap) {
  const std::string long_mantissa = std::string(200'000, '7') + "e-199990";
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(NewAmountFromString("1e999999999")->Nanos(), kMax);
    EXPECT_EQ(NewAmountFromString("-1.5e-999999999")->Nanos(), 0);
    EXPECT_EQ(NewAmountFromString("123456789e-999999990")->Nanos(), 0);
  }
  // 7777777777.77... units: exact work proportional to the text.
  EXPECT_EQ(NewAmountFromString(long_mantissa)->Nanos(), 7'777'777'777'777'777'778);
  EXPECT_EQ(NewAmountFromString(std::string(200'000, '1') + "e-200000")->Nanos(), 111'111'111);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(AmountTest, StringDropsTrailingZeros) {
  const struct {
    std::int64_t Nanos;
    const char* Text;
  } cases[] = {
      {1'500'000'000, "1.5"},         {10'000'000'000, "10"},
      {1'000'000'000, "1"},           {1, "0.000000001"},
      {-1, "-0.000000001"},           {0, "0"},
      {-250'000'000, "-0.25"},        {123'456'789'000, "123.456789"},
      {kMax, "9223372036.854775807"}, {kMin, "-9223372036.854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amount(c.Nanos).String(), c.Text) << c.Nanos;
    // Money stores this text, so it must read back to the same amount.
    const base::Result<Amount> back = NewAmountFromString(c.Text);
    ASSERT_TRUE(back.has_value()) << c.Text;
    EXPECT_EQ(back->Nanos(), c.Nanos) << c.Text;
  }
}

TEST(AmountTest, FloatsTakeTheirExactBinaryValue) {
  const struct {
    const char* Name;
    double Value;
    std::int64_t Nanos;
  } cases[] = {
      {"tenth", 0.1, 100'000'000},
      {"one and a half", 1.5, 1'500'000'000},
      {"cost figure", 2.429, 2'429'000'000},
      {"half nano-unit", 5e-10, 1},
      {"negative half nano-unit", -5e-10, -1},
      // 1/1024 is exactly 976 562.5 nano-units.
      {"exact binary half", 0.0009765625, 976'563},
      {"negative exact binary half", -0.0009765625, -976'563},
      {"below a tenth of a nano-unit", 1e-11, 0},
      // The double nearest to the largest amount lies above it.
      {"largest amount as float", 9223372036.854775807, kMax},
      {"huge", 1e300, kMax},
      {"huge negative", -1e300, kMin},
      {"NaN", std::nan(""), 0},
      {"infinity", std::numeric_limits<double>::infinity(), 0},
      {"negative infinity", -std::numeric_limits<double>::infinity(), 0},
      {"negative zero", -0.0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewAmountFromFloat(c.Value).Nanos(), c.Nanos) << c.Name;
  }
}

TEST(AmountTest, AddSaturates) {
  const struct {
    std::int64_t A, B, Sum;
  } cases[] = {
      {1, 2, 3},          {kMax, 1, kMax},  {kMax, kMax, kMax},   {kMin, -1, kMin},
      {kMin, kMin, kMin}, {kMax, kMin, -1}, {kMax, -1, kMax - 1}, {-5, 3, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amount(c.A).Add(Amount(c.B)).Nanos(), c.Sum) << c.A << " + " << c.B;
  }
}

TEST(AmountTest, MulRateRoundsTheExactProduct) {
  const struct {
    const char* Name;
    std::int64_t Nanos;
    double Rate;
    std::int64_t Product;
  } cases[] = {
      {"half of one unit", 1'000'000'000, 0.5, 500'000'000},
      {"half a nano-unit rounds up", 1, 0.5, 1},
      {"negative half rounds down", -1, 0.5, -1},
      // 0.1 is slightly above one tenth, so 5 × 0.1 is just over a half.
      {"binary tenth over a half", 5, 0.1, 1},
      {"binary tenth under a half", 3, 0.1, 0},
      {"exchange rate", 2'429'000'000, 0.138, 335'202'000},
      {"zero amount", 0, 7.1, 0},
      {"zero rate", 5, 0, 0},
      {"NaN rate", 5, std::nan(""), 0},
      {"infinite rate", 5, std::numeric_limits<double>::infinity(), 0},
      {"overflow", kMax, 2, kMax},
      {"negative overflow", kMax, -2, kMin},
      {"most negative times minus one", kMin, -1, kMax},
      {"tiny rate", 7, 1e-300, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Amount(c.Nanos).MulRate(c.Rate).Nanos(), c.Product) << c.Name;
  }
}

TEST(AmountTest, Float64DividesByOneBillion) {
  EXPECT_EQ(Amount(1'500'000'000).Float64(), 1.5);
  EXPECT_EQ(Amount(-250'000'000).Float64(), -0.25);
  EXPECT_EQ(Amount().Float64(), 0.0);
}

}  // namespace
}  // namespace quillmar::billing
