// The JSON form of the quote ledger: {"version": 1, "entries": {key: entry}}.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "billing/ledger.h"

namespace quillmar::billing {

// A ledger entry, and the whole ledger document, as compact JSON text; fails
// only for a rate that is no finite number.
[[nodiscard]] base::Result<std::string> MarshalJson(const LedgerEntry& entry);
[[nodiscard]] base::Result<std::string> MarshalJson(const Ledger& ledger);

// Each read from a JSON value; the error names the offending key.
[[nodiscard]] base::Result<LedgerEntry> LedgerEntryFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<Ledger> LedgerFromJson(const nlohmann::json& value);
// Parses a ledger document; damaged text fails with "quote ledger: ..." and
// never yields a partial ledger.
[[nodiscard]] base::Result<Ledger> ParseLedger(std::string_view text);

}  // namespace quillmar::billing
