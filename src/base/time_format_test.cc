#include "base/time_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace quillmar::base {
namespace {

using namespace std::chrono_literals;

WallTime At(Duration since_epoch) { return WallTime(since_epoch); }

TEST(DurationFormatTest, PrintsLikeMessagesExpect) {
  struct Case {
    Duration D;
    const char* Want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {1100ns, "1.1µs"},
      {2200us, "2.2ms"},
      {250ms, "250ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {5min, "5m0s"},
      {1h, "1h0m0s"},
      {3h + 2min + 1500ms, "3h2m1.5s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-2s, "-2s"},
      {-1500us, "-1.5ms"},
      {Duration(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.D), c.Want) << c.D.count() << "ns";
}

TEST(TimeFormatTest, Rfc3339NanoTrimsTrailingZeros) {
  const WallTime base = At(1'786'932'000s);  // 2026-08-17T02:00:00Z
  struct Case {
    const char* Name;
    WallTime T;
    std::chrono::seconds Offset;
    const char* Want;
  };
  const Case cases[] = {
      {"epoch", At(0s), 0s, "1970-01-01T00:00:00Z"},
      {"whole seconds", base, 0s, "2026-08-17T02:00:00Z"},
      {"all nine digits", base + 123456789ns, 0s, "2026-08-17T02:00:00.123456789Z"},
      {"half second", base + 500ms, 0s, "2026-08-17T02:00:00.5Z"},
      {"one nanosecond", base + 1ns, 0s, "2026-08-17T02:00:00.000000001Z"},
      {"east offset", base + 250ms, 8h, "2026-08-17T10:00:00.25+08:00"},
      {"west offset across midnight", base, -(5h + 30min), "2026-08-16T20:30:00-05:30"},
      {"before the epoch", At(-1ns), 0s, "1969-12-31T23:59:59.999999999Z"},
      {"leap day", At(1'709'208'000s), 0s, "2024-02-29T12:00:00Z"},
      {"zero time", kZeroTime, 0s, "0001-01-01T00:00:00Z"},
      {"zero time ignores offset", kZeroTime, 2h, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRfc3339Nano(c.T, c.Offset), c.Want) << c.Name;
}

TEST(TimeFormatTest, WholeSecondAndMillisecondForms) {
  const WallTime t = At(1'786'932'001s + 999'999'999ns);
  EXPECT_EQ(FormatRfc3339(t), "2026-08-17T02:00:01Z");  // cut, not rounded
  EXPECT_EQ(FormatRfc3339(t, 1h), "2026-08-17T03:00:01+01:00");
  EXPECT_EQ(FormatRfc3339Millis(t), "2026-08-17T02:00:01.999Z");
  EXPECT_EQ(FormatRfc3339Millis(At(0s)), "1970-01-01T00:00:00.000Z");
}

TEST(TimeParseTest, AcceptsRfc3339WithOptionalFraction) {
  struct Case {
    const char* Input;
    WallTime Want;
    std::chrono::seconds Offset;
  };
  const WallTime base = At(1'786'932'000s);
  const Case cases[] = {
      {"2026-08-17T02:00:00Z", base, 0s},
      {"2026-08-17T10:00:00.5+08:00", base + 500ms, 8h},
      {"2026-08-16T20:30:00-05:30", base, -(5h + 30min)},
      {"2026-08-17T02:00:00.123456789Z", base + 123456789ns, 0s},
      {"2026-08-17T02:00:00.1234567891234Z", base + 123456789ns, 0s},
      {"2026-08-17T02:00:00,25Z", base + 250ms, 0s},
      {"2026-08-17T02:00:00+00:00", base, 0s},
      {"1969-12-31T23:59:59.999999999Z", At(-1ns), 0s},
      {"2024-02-29T12:00:00Z", At(1'709'208'000s), 0s},
      {"0001-01-01T00:00:00Z", kZeroTime, 0s},
      {"0001-01-01T01:00:00+01:00", kZeroTime, 1h},
  };
  for (const Case& c : cases) {
    Result<ParsedTime> parsed = ParseRfc3339(c.Input);
    ASSERT_TRUE(parsed.has_value()) << c.Input << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->Time, c.Want) << c.Input;
    EXPECT_EQ(parsed->UtcOffset, c.Offset) << c.Input;
  }
}

TEST(TimeParseTest, RefusesMalformedAndOutOfRangeText) {
  struct Case {
    const char* Input;
    const char* Reason;
  };
  const Case cases[] = {
      {"", "bad date"},
      {"2026-8-17T02:00:00Z", "bad date"},
      {"2026-08-17", "missing \"T\" after the date"},
      {"2026-08-17T02:00Z", "bad time of day"},
      {"2026-08-17T02:00:00", "missing time zone"},
      {"2026-08-17 02:00:00Z", "missing \"T\" after the date"},
      {"2026-08-17t02:00:00Z", "missing \"T\" after the date"},
      {" 2026-08-17T02:00:00Z", "bad date"},
      {"2026-08-17T02:00:00z", "missing time zone"},
      {"2026-08-17T02:00:00Zx", "extra text after time zone"},
      {"2026-08-17T02:00:00.Z", "bad fraction"},
      {"2026-08-17T02:00:00+0800", "bad time zone offset"},
      {"2026-08-17T02:00:00+24:00", "time zone offset out of range"},
      {"2026-13-01T00:00:00Z", "month out of range"},
      {"2026-00-01T00:00:00Z", "month out of range"},
      {"2026-02-29T00:00:00Z", "day out of range"},
      {"2026-04-31T00:00:00Z", "day out of range"},
      {"2026-08-17T24:00:00Z", "hour out of range"},
      {"2026-08-17T23:60:00Z", "minute out of range"},
      {"2026-08-17T23:59:60Z", "second out of range"},
      {"0900-01-01T00:00:00Z", "out of the supported range"},
      {"9999-12-31T23:59:59Z", "out of the supported range"},
      {"0001-01-01T00:00:00.5Z", "out of the supported range"},
  };
  for (const Case& c : cases) {
    Result<ParsedTime> parsed = ParseRfc3339(c.Input);
    ASSERT_FALSE(parsed.has_value()) << c.Input;
    EXPECT_EQ(parsed.error().Message(),
              std::string("parsing time \"") + c.Input + "\": " + c.Reason);
  }
}

TEST(TimeParseTest, FormatAndParseRoundTrip) {
  for (const char* text : {"2026-08-17T02:00:00Z", "2026-08-17T10:00:00.000000001+08:00",
                           "1999-12-31T23:59:59.9-01:15", "0001-01-01T00:00:00Z"}) {
    Result<ParsedTime> parsed = ParseRfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(FormatRfc3339Nano(parsed->Time, parsed->UtcOffset), text);
  }
}

// The calendar rules at their edges: the leap day of every kind of year
// (every fourth year, the century years that are not leap years, the four
// hundredth that is), the last day of each month, and both ends of the
// instants a WallTime holds.
TEST(TimeParseTest, CalendarBoundaries) {
  struct Case {
    const char* Input;
    std::optional<std::int64_t> UnixSeconds;  // nullopt: refused
    const char* Reason = "";
  };
  const Case cases[] = {
      {"1900-02-28T23:59:59Z", -2'203'891'201},
      {"1900-02-29T00:00:00Z", std::nullopt, "day out of range"},
      {"1900-03-01T00:00:00Z", -2'203'891'200},
      {"1904-02-29T00:00:00Z", -2'077'747'200},
      {"2000-02-29T12:00:00Z", 951'825'600},
      {"2000-03-01T00:00:00Z", 951'868'800},
      {"2000-02-30T00:00:00Z", std::nullopt, "day out of range"},
      {"2096-02-29T00:00:00Z", 3'981'312'000},
      {"2100-02-28T23:59:59Z", 4'107'542'399},
      {"2100-02-29T00:00:00Z", std::nullopt, "day out of range"},
      {"2100-03-01T00:00:00Z", 4'107'542'400},
      {"2200-02-29T00:00:00Z", std::nullopt, "day out of range"},
      {"2200-03-01T00:00:00Z", 7'263'216'000},
      {"2026-01-31T00:00:00Z", 1'769'817'600},
      {"2026-01-32T00:00:00Z", std::nullopt, "day out of range"},
      {"2026-03-31T00:00:00Z", 1'774'915'200},
      {"2026-04-30T00:00:00Z", 1'777'507'200},
      {"2026-04-31T00:00:00Z", std::nullopt, "day out of range"},
      {"2026-05-31T00:00:00Z", 1'780'185'600},
      {"2026-06-30T00:00:00Z", 1'782'777'600},
      {"2026-06-31T00:00:00Z", std::nullopt, "day out of range"},
      {"2026-07-31T00:00:00Z", 1'785'456'000},
      {"2026-08-31T00:00:00Z", 1'788'134'400},
      {"2026-09-30T00:00:00Z", 1'790'726'400},
      {"2026-09-31T00:00:00Z", std::nullopt, "day out of range"},
      {"2026-10-31T00:00:00Z", 1'793'404'800},
      {"2026-11-30T00:00:00Z", 1'795'996'800},
      {"2026-11-31T00:00:00Z", std::nullopt, "day out of range"},
      {"2026-12-31T23:59:59Z", 1'798'761'599},
      {"2026-01-00T00:00:00Z", std::nullopt, "day out of range"},
  };
  for (const Case& c : cases) {
    Result<ParsedTime> parsed = ParseRfc3339(c.Input);
    if (!c.UnixSeconds) {
      ASSERT_FALSE(parsed.has_value()) << c.Input;
      EXPECT_EQ(parsed.error().Message(),
                std::string("parsing time \"") + c.Input + "\": " + c.Reason);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.Input << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->Time, At(std::chrono::seconds(*c.UnixSeconds))) << c.Input;
    EXPECT_EQ(FormatRfc3339(parsed->Time), c.Input);
  }

  // WallTime's own ends: its minimum stands for the zero time, so the
  // earliest instant a text can name is one tick later.
  const std::string earliest = "1677-09-21T00:12:43.145224193Z";
  const std::string latest = "2262-04-11T23:47:16.854775807Z";
  Result<ParsedTime> low = ParseRfc3339(earliest);
  ASSERT_TRUE(low.has_value()) << low.error().Message();
  EXPECT_EQ(low->Time, WallTime::min() + WallTime::duration(1));
  EXPECT_EQ(FormatRfc3339Nano(low->Time), earliest);
  Result<ParsedTime> high = ParseRfc3339(latest);
  ASSERT_TRUE(high.has_value()) << high.error().Message();
  EXPECT_EQ(high->Time, WallTime::max());
  EXPECT_EQ(FormatRfc3339Nano(high->Time), latest);
  for (const char* beyond : {"1677-09-21T00:12:43.145224192Z", "2262-04-11T23:47:16.854775808Z"}) {
    Result<ParsedTime> parsed = ParseRfc3339(beyond);
    ASSERT_FALSE(parsed.has_value()) << beyond;
    EXPECT_EQ(parsed.error().Message(),
              std::string("parsing time \"") + beyond + "\": out of the supported range");
  }
}

// A calendar date and time of day is an instant only when every field is in
// range and the clock can hold it.
TEST(UtcFromCivilTest, RangeChecksFieldsAndTheClock) {
  struct Case {
    std::int64_t Year;
    int Month, Day, Hour, Minute, Second;
    std::optional<std::int64_t> WantSeconds;  // since the epoch
  };
  const Case cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {2000, 2, 29, 23, 59, 59, 951'868'799},
      {2100, 2, 29, 0, 0, 0, std::nullopt},
      {2024, 4, 31, 0, 0, 0, std::nullopt},
      {2024, 13, 1, 0, 0, 0, std::nullopt},
      {2024, 0, 1, 0, 0, 0, std::nullopt},
      {2024, 1, 0, 0, 0, 0, std::nullopt},
      {2024, 1, 1, 24, 0, 0, std::nullopt},
      {2024, 1, 1, 0, 60, 0, std::nullopt},
      {2024, 1, 1, 0, 0, 60, std::nullopt},
      {2024, 1, 1, -1, 0, 0, std::nullopt},
      {2262, 4, 11, 23, 47, 16, 9'223'372'036},
      {2262, 4, 11, 23, 47, 17, std::nullopt},
      {1677, 9, 21, 0, 12, 43, std::nullopt},
      {1677, 9, 21, 0, 12, 44, -9'223'372'036},
      {9999, 12, 31, 23, 59, 59, std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), 1, 1, 0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<WallTime> got = UtcFromCivil(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    std::optional<std::int64_t> got_seconds;
    if (got)
      got_seconds = std::chrono::floor<std::chrono::seconds>(got->time_since_epoch()).count();
    EXPECT_EQ(got_seconds, c.WantSeconds) << c.Year << '-' << c.Month << '-' << c.Day << ' '
                                          << c.Hour << ':' << c.Minute << ':' << c.Second;
  }
}

TEST(UnixMilliTest, RoundsDownAndSaturates) {
  EXPECT_EQ(UnixMilli(At(1'999'999ns)), 1);
  EXPECT_EQ(UnixMilli(At(-1ns)), -1);
  EXPECT_EQ(UnixMilli(At(1'786'932'000'123ms)), 1'786'932'000'123);
  EXPECT_EQ(FromUnixMilli(1500), At(1500ms));
  EXPECT_EQ(FromUnixMilli(-1), At(-1ms));
  EXPECT_EQ(FromUnixMilli(std::numeric_limits<std::int64_t>::max()), WallTime::max());
  EXPECT_NE(FromUnixMilli(std::numeric_limits<std::int64_t>::min()), kZeroTime);
}

}  // namespace
}  // namespace quillmar::base
