// The currency vocabulary of the cost layer: accepted names and symbols of
// currencies, their display prefixes and when two texts name the same one.
// CNY is the default currency throughout.
#pragma once

#include <string>
#include <string_view>

namespace quillmar::billing {

// The code for a known name or symbol (rmb -> CNY, us$ -> USD, the yen sign
// -> CNY), any three ASCII letters upper-cased (hkd -> HKD), else the trimmed
// text unchanged (Credits stays Credits). Empty stays empty.
std::string NormalizeCurrency(std::string_view text);

// The display prefix: "¥" for CNY, JPY and no currency, "$", "€", "£", a
// three-character code followed by a blank, anything else unchanged.
std::string CurrencySymbol(std::string_view currency);

// True when both texts normalise to the same non-empty code.
bool SameCurrency(std::string_view a, std::string_view b);

}  // namespace quillmar::billing
