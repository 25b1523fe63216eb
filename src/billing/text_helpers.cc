#include "billing/text_helpers.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "base/text.h"
#include "base/time_format.h"

namespace quillmar::billing::detail {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// Whole days and seconds since the epoch, rounded down, without the overflow
// that flooring the extreme time points to days would risk.
std::int64_t SecondsSinceEpoch(base::WallTime time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

bool IsBlank(std::string_view text) { return base::TrimSpace(text).empty(); }

std::string FormatUtcDate(base::WallTime time) {
  using namespace std::chrono;
  const sys_days day{days(FloorDiv(SecondsSinceEpoch(time), kSecondsPerDay))};
  const year_month_day date{day};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

int MinuteOfUtcDay(base::WallTime time) {
  const std::int64_t seconds = SecondsSinceEpoch(time);
  return static_cast<int>((seconds - FloorDiv(seconds, kSecondsPerDay) * kSecondsPerDay) / 60);
}

bool IsZeroTime(base::WallTime time) { return time == base::kZeroTime || time == base::WallTime{}; }

}  // namespace quillmar::billing::detail
