// The JSON form of money, valuations, display requests and cost quotes, as
// the event wire and stored records carry them. Writers list keys in their
// declared order and leave out empty optional ones; readers ignore unknown
// keys and fail on values of the wrong type.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "billing/money.h"
#include "billing/quote.h"

namespace quillmar::billing {

// Each record as a JSON object.
nlohmann::ordered_json ToJson(const Money& money);
nlohmann::ordered_json ToJson(const RateSnapshot& snapshot);
nlohmann::ordered_json ToJson(const Valuation& valuation);
nlohmann::ordered_json ToJson(const DisplayRequest& request);
nlohmann::ordered_json ToJson(const CostQuote& quote);

// Each record read from a JSON value; the error names the offending key.
[[nodiscard]] base::Result<Money> MoneyFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<RateSnapshot> RateSnapshotFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<Valuation> ValuationFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<DisplayRequest> DisplayRequestFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<CostQuote> CostQuoteFromJson(const nlohmann::json& value);

}  // namespace quillmar::billing
