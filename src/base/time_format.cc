#include "base/time_format.h"

#include <fmt/format.h>

#include <ctime>

#include "base/text.h"

namespace quillmar::base {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
  std::int64_t Year;
  unsigned Month;
  unsigned Day;
};

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

bool IsLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Seconds from the epoch to 0001-01-01T00:00:00Z.
const std::int64_t kZeroTimeSeconds = DaysFromCivil(1, 1, 1) * kSecondsPerDay;

enum class Fraction { kNone, kTrimmed, kMillis };

std::string FormatTime(WallTime t, std::chrono::seconds utc_offset, Fraction fraction) {
  std::int64_t seconds = kZeroTimeSeconds;
  std::int64_t nanos = 0;
  std::int64_t offset = 0;
  if (t != kZeroTime) {
    const std::int64_t since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    seconds = FloorDiv(since_epoch, kNanosPerSecond);
    // Taken as a remainder: seconds * kNanosPerSecond would overflow in the
    // last second before WallTime's lower end.
    nanos = since_epoch % kNanosPerSecond;
    if (nanos < 0) nanos += kNanosPerSecond;
    offset = utc_offset.count();
  }
  const std::int64_t local = seconds + offset;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t second_of_day = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.Year, date.Month, date.Day,
                  second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  if (fraction == Fraction::kMillis) {
    out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (fraction == Fraction::kTrimmed && nanos != 0) {
    std::string digits = fmt::format("{:09}", nanos);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  // Built from the right: unit, fraction, integer part.
  char buffer[32];
  size_t w = sizeof buffer;
  const std::int64_t count = d.count();
  const bool negative = count < 0;
  std::uint64_t u =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  auto put = [&](char c) { buffer[--w] = c; };
  auto put_fraction = [&](std::uint64_t v, int precision) {
    bool print = false;
    for (int i = 0; i < precision; ++i) {
      const auto digit = static_cast<char>(v % 10);
      print = print || digit != 0;
      if (print) put(static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) put('.');
    return v;
  };
  auto put_int = [&](std::uint64_t v) {
    if (v == 0) {
      put('0');
      return;
    }
    while (v > 0) {
      put(static_cast<char>('0' + v % 10));
      v /= 10;
    }
  };

  if (u < static_cast<std::uint64_t>(kNanosPerSecond)) {
    // Below one second: a single smaller unit with its own fraction.
    int precision = 0;
    put('s');
    if (u == 0) return "0s";
    if (u < 1'000) {
      put('n');
    } else if (u < 1'000'000) {
      precision = 3;
      put('\xB5');  // U+00B5 MICRO SIGN in UTF-8
      put('\xC2');
    } else {
      precision = 6;
      put('m');
    }
    u = put_fraction(u, precision);
    put_int(u);
  } else {
    put('s');
    u = put_fraction(u, 9);
    put_int(u % 60);
    u /= 60;
    if (u > 0) {
      put('m');
      put_int(u % 60);
      u /= 60;
      if (u > 0) {
        put('h');
        put_int(u);
      }
    }
  }
  if (negative) put('-');
  return std::string(buffer + w, sizeof buffer - w);
}

std::string FormatRfc3339Nano(WallTime t, std::chrono::seconds utc_offset) {
  return FormatTime(t, utc_offset, Fraction::kTrimmed);
}

std::string FormatRfc3339(WallTime t, std::chrono::seconds utc_offset) {
  return FormatTime(t, utc_offset, Fraction::kNone);
}

std::string FormatRfc3339Millis(WallTime t, std::chrono::seconds utc_offset) {
  return FormatTime(t, utc_offset, Fraction::kMillis);
}

std::chrono::seconds LocalUtcOffset(WallTime t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  return std::chrono::seconds(local.tm_gmtoff);
}

Result<ParsedTime> ParseRfc3339(std::string_view text) {
  auto fail = [&](std::string_view reason) {
    return Fail(Errorf("parsing time {}: {}", Quote(text), reason));
  };
  size_t pos = 0;
  // Reads exactly n digits, or returns -1.
  auto number = [&](size_t n) -> std::int64_t {
    if (pos + n > text.size()) return -1;
    std::int64_t value = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = text[pos + k];
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    pos += n;
    return value;
  };
  auto literal = [&](char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };

  const std::int64_t year = number(4);
  if (year < 0 || !literal('-')) return fail("bad date");
  const std::int64_t month = number(2);
  if (month < 0 || !literal('-')) return fail("bad date");
  const std::int64_t day = number(2);
  if (day < 0) return fail("bad date");
  if (!literal('T')) return fail("missing \"T\" after the date");
  const std::int64_t hour = number(2);
  if (hour < 0 || !literal(':')) return fail("bad time of day");
  const std::int64_t minute = number(2);
  if (minute < 0 || !literal(':')) return fail("bad time of day");
  const std::int64_t second = number(2);
  if (second < 0) return fail("bad time of day");

  std::int64_t nanos = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (text[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return fail("bad fraction");
    for (; digits < 9; ++digits) nanos *= 10;
  }

  std::int64_t offset = 0;
  if (literal('Z')) {
    offset = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    const std::int64_t zone_hours = number(2);
    if (zone_hours < 0 || !literal(':')) return fail("bad time zone offset");
    const std::int64_t zone_minutes = number(2);
    if (zone_minutes < 0) return fail("bad time zone offset");
    if (zone_hours > 23 || zone_minutes > 59) return fail("time zone offset out of range");
    offset = (zone_hours * 3600 + zone_minutes * 60) * (negative ? -1 : 1);
  } else {
    return fail("missing time zone");
  }
  if (pos != text.size()) return fail("extra text after time zone");

  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > DaysInMonth(year, static_cast<unsigned>(month))) {
    return fail("day out of range");
  }
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");

  const std::int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
          kSecondsPerDay +
      hour * 3600 + minute * 60 + second - offset;
  if (seconds == kZeroTimeSeconds && nanos == 0) {
    return ParsedTime{kZeroTime, std::chrono::seconds(offset)};
  }
  const __int128 total = static_cast<__int128>(seconds) * kNanosPerSecond + nanos;
  using Ns = std::chrono::nanoseconds;
  const __int128 lowest = static_cast<__int128>(
      std::chrono::duration_cast<Ns>(WallTime::min().time_since_epoch()).count());
  const __int128 highest = static_cast<__int128>(
      std::chrono::duration_cast<Ns>(WallTime::max().time_since_epoch()).count());
  // The minimum itself is the zero time's stand-in.
  if (total <= lowest || total > highest) return fail("out of the supported range");
  const WallTime time(
      std::chrono::duration_cast<WallTime::duration>(Ns(static_cast<std::int64_t>(total))));
  return ParsedTime{time, std::chrono::seconds(offset)};
}

std::optional<WallTime> UtcFromCivil(std::int64_t year, int month, int day, int hour, int minute,
                                     int second) {
  if (month < 1 || month > 12 || day < 1 || day > static_cast<int>(DaysInMonth(year, month)) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  // Years this far out cannot be held anyway; the bound keeps the day count
  // from overflowing.
  if (year < -1'000'000 || year > 1'000'000) return std::nullopt;
  const std::int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
          kSecondsPerDay +
      hour * 3600 + minute * 60 + second;
  using Ns = std::chrono::nanoseconds;
  const std::int64_t lowest =
      std::chrono::floor<std::chrono::seconds>(WallTime::min().time_since_epoch()).count();
  const std::int64_t highest =
      std::chrono::floor<std::chrono::seconds>(WallTime::max().time_since_epoch()).count();
  // Only whole seconds WallTime can hold.
  if (seconds <= lowest || seconds > highest) return std::nullopt;
  return WallTime(std::chrono::duration_cast<WallTime::duration>(Ns(seconds * kNanosPerSecond)));
}

std::int64_t UnixMilli(WallTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

WallTime FromUnixMilli(std::int64_t milliseconds) {
  // Saturate rather than overflow for values beyond what WallTime holds.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  if (milliseconds > kLimit) return WallTime::max();
  if (milliseconds < -kLimit) return WallTime::min() + WallTime::duration(1);
  return WallTime(
      std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(milliseconds)));
}

}  // namespace quillmar::base
