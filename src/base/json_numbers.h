// Parsing that keeps the texts of numbers a double may not hold, for
// readers that compare numbers exactly (a schema's bounds and constants).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quillmar::base {

// A number of a parsed document that a double may not hold exactly (one
// written with a fraction or an exponent, or an integer beyond 64 bits):
// where it lies (a JSON pointer) and its text as written. A member named
// twice appears twice, in the order of the text.
struct JsonNumberText {
  std::string Pointer;
  std::string Text;
};

// What to do with a number too large for a double (1e400): a schema may
// name it as a bound, an argument may not hold it.
enum class OutOfRangeNumbers {
  kRefuse,    // a parse error, as ParseJson gives
  kKeepText,  // parsed as the largest double of its sign, its text kept
};

// ParseJson (the same value, the same errors) that also gives the texts of
// those numbers.
[[nodiscard]] Result<nlohmann::json> ParseJsonKeepingNumbers(
    std::string_view text, std::vector<JsonNumberText>& numbers,
    OutOfRangeNumbers out_of_range = OutOfRangeNumbers::kRefuse);

}  // namespace quillmar::base
