// Durations and instants as text: the forms that messages, logs and stored
// records use (durations like "1m30s", RFC 3339 times, Unix milliseconds).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quillmar::base {

// "1h2m3.5s", "1m30s", "5m0s", "1.5s", "250ms", "1µs", "10ns", "0s", "-2s":
// hours, minutes and seconds from one second up (a fraction of a second with
// trailing zeros dropped), otherwise one unit of ms, µs or ns.
std::string FormatDuration(Duration d);

// Stored records write an unset time as the first instant of year 1 in UTC.
// WallTime cannot reach year 1, so its minimum stands for that instant:
// formatting kZeroTime gives "0001-01-01T00:00:00Z" and parsing that text
// gives kZeroTime.
inline constexpr WallTime kZeroTime = WallTime::min();

// RFC 3339 with up to nine fraction digits, trailing zeros (and a bare
// point) dropped: "2026-08-17T02:00:00Z", "2026-08-17T02:00:00.25+08:00".
// The zone is "Z" for a zero offset, else the offset in hours and minutes.
std::string FormatRfc3339Nano(WallTime t, std::chrono::seconds utc_offset = {});
// RFC 3339 with whole seconds (the fraction is cut, not rounded).
std::string FormatRfc3339(WallTime t, std::chrono::seconds utc_offset = {});
// RFC 3339 with exactly three fraction digits, as log lines carry.
std::string FormatRfc3339Millis(WallTime t, std::chrono::seconds utc_offset = {});

// The offset of the local time zone from UTC at t.
std::chrono::seconds LocalUtcOffset(WallTime t);

struct ParsedTime {
  WallTime Time;
  std::chrono::seconds UtcOffset;  // as written; zero for "Z"
};

// Parses "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)". The fraction may
// use "." or "," and holds one or more digits (beyond nine are cut). Fields
// are range-checked, the day against its month. Instants WallTime cannot
// hold (before 1678, after 2262) fail, except the zero time.
[[nodiscard]] Result<ParsedTime> ParseRfc3339(std::string_view text);

// The instant of a UTC calendar date and time of day (month 1-12, seconds
// 0-59). Empty when a field is out of range (the day against its month) or
// the instant lies outside what WallTime holds.
std::optional<WallTime> UtcFromCivil(std::int64_t year, int month, int day, int hour, int minute,
                                     int second);

// Milliseconds since the Unix epoch, rounded down.
std::int64_t UnixMilli(WallTime t);
WallTime FromUnixMilli(std::int64_t milliseconds);

}  // namespace quillmar::base
