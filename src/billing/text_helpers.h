// Small text and time helpers private to the cost layer.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"

namespace quillmar::billing::detail {

// Whether text is empty or only white space.
bool IsBlank(std::string_view text);
// The UTC date, YYYY-MM-DD.
std::string FormatUtcDate(base::WallTime time);
// Minutes since the last UTC midnight, for any representable time.
int MinuteOfUtcDay(base::WallTime time);
// An unset time: base::kZeroTime, or a time left default-constructed.
bool IsZeroTime(base::WallTime time);

}  // namespace quillmar::billing::detail
