// The JSON form of money, valuations, display requests and cost quotes, as
// the event wire and stored records carry them. Writers list keys in their
// declared order and leave out empty optional ones; readers ignore unknown
// keys and fail on values of the wrong type.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/result.h"
#include "billing/money.h"
#include "billing/quote.h"

namespace quillmar::base {
class JsonWriter;
}  // namespace quillmar::base

namespace quillmar::billing {

// Money and a cost quote written as JSON objects into w, as the event wire
// embeds them.
void WriteJson(base::JsonWriter& w, const Money& money);
void WriteJson(base::JsonWriter& w, const CostQuote& quote);

// Each record's compact JSON text; fails only for a rate that is no finite
// number.
[[nodiscard]] base::Result<std::string> MarshalJson(const Money& money);
[[nodiscard]] base::Result<std::string> MarshalJson(const RateSnapshot& snapshot);
[[nodiscard]] base::Result<std::string> MarshalJson(const Valuation& valuation);
[[nodiscard]] base::Result<std::string> MarshalJson(const DisplayRequest& request);
[[nodiscard]] base::Result<std::string> MarshalJson(const CostQuote& quote);

// Each record read from a JSON value; the error names the offending key.
[[nodiscard]] base::Result<Money> MoneyFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<RateSnapshot> RateSnapshotFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<Valuation> ValuationFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<DisplayRequest> DisplayRequestFromJson(const nlohmann::json& value);
[[nodiscard]] base::Result<CostQuote> CostQuoteFromJson(const nlohmann::json& value);

}  // namespace quillmar::billing
