#include "billing/quote_json.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_fields.h"
#include "billing/json_rules.h"

namespace quillmar::billing {
namespace {

constexpr auto kMoneyJson =
    base::JsonFields<Money>("Money", base::JsonMember("amount", &Money::Amount),
                            base::JsonMember("currency", &Money::Currency));

constexpr auto kRateSnapshotJson = base::JsonFields<RateSnapshot>(
    "RateSnapshot", base::JsonMember("base", &RateSnapshot::Base),
    base::JsonMember("quote", &RateSnapshot::Quote), base::JsonMember("rate", &RateSnapshot::Rate),
    base::JsonMember("source", &RateSnapshot::Source),
    base::JsonMember("asOf", &RateSnapshot::AsOf),
    base::JsonOmitEmpty("stale", &RateSnapshot::Stale));

constexpr auto kValuationJson = base::JsonFields<Valuation>(
    "Valuation", base::JsonMember("money", &Valuation::Money, kMoneyJson),
    base::JsonMember("basis", &Valuation::Basis), base::JsonMember("source", &Valuation::Source),
    base::JsonMember("asOf", &Valuation::AsOf),
    base::JsonMember("rateSnapshot", &Valuation::Rate, kRateSnapshotJson),
    base::JsonOmitEmpty("stale", &Valuation::Stale));

constexpr auto kDisplayRequestJson = base::JsonFields<DisplayRequest>(
    "DisplayRequest", base::JsonOmitEmpty("currency", &DisplayRequest::Currency),
    base::JsonOmitEmpty("source", &DisplayRequest::Source));

constexpr auto kCostQuoteJson = base::JsonFields<CostQuote>(
    "CostQuote", base::JsonMember("original", &CostQuote::Original, kMoneyJson),
    base::JsonOmitEmpty("originalTotals", &CostQuote::OriginalTotals, kMoneyJson),
    base::JsonOmitEmpty("valuations", &CostQuote::Valuations, kValuationJson),
    base::JsonMember("selected", &CostQuote::Selected, kMoneyJson),
    base::JsonOmitEmpty("billingMode", &CostQuote::BillingMode),
    base::JsonMember("estimated", &CostQuote::Estimated),
    base::JsonMember("costComplete", &CostQuote::CostComplete),
    base::JsonMember("displayComplete", &CostQuote::DisplayComplete),
    base::JsonMember("complete", &CostQuote::Complete),
    base::JsonOmitEmpty("displayStatus", &CostQuote::DisplayStatus),
    base::JsonOmitEmpty("aggregateMode", &CostQuote::AggregateMode),
    base::JsonOmitEmpty("modelRef", &CostQuote::ModelRef),
    base::JsonOmitEmpty("usageSource", &CostQuote::UsageSource),
    base::JsonOmitEmpty("pricingFingerprint", &CostQuote::PricingFingerprint),
    base::JsonOmitEmpty("rateDate", &CostQuote::RateDate),
    base::JsonOmitEmpty("rateBand", &CostQuote::RateBand),
    base::JsonOmitEmpty("ratedAt", &CostQuote::RatedAt),
    base::JsonOmitEmpty("incompleteReason", &CostQuote::IncompleteReason),
    base::JsonOmitEmpty("legacyEstimate", &CostQuote::LegacyEstimate),
    base::JsonOmitEmpty("catalogSource", &CostQuote::CatalogSource));

}  // namespace

void WriteJson(base::JsonWriter& w, const Money& money) {
  base::WriteJsonFields(w, money, kMoneyJson);
}

void WriteJson(base::JsonWriter& w, const CostQuote& quote) {
  base::WriteJsonFields(w, quote, kCostQuoteJson);
}

base::Result<std::string> MarshalJson(const Money& money) {
  return base::MarshalJsonFields(money, kMoneyJson);
}

base::Result<std::string> MarshalJson(const RateSnapshot& snapshot) {
  return base::MarshalJsonFields(snapshot, kRateSnapshotJson);
}

base::Result<std::string> MarshalJson(const Valuation& valuation) {
  return base::MarshalJsonFields(valuation, kValuationJson);
}

base::Result<std::string> MarshalJson(const DisplayRequest& request) {
  return base::MarshalJsonFields(request, kDisplayRequestJson);
}

base::Result<std::string> MarshalJson(const CostQuote& quote) {
  return base::MarshalJsonFields(quote, kCostQuoteJson);
}

base::Result<Money> MoneyFromJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kMoneyJson, kJsonReadRules);
}

base::Result<RateSnapshot> RateSnapshotFromJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kRateSnapshotJson, kJsonReadRules);
}

base::Result<Valuation> ValuationFromJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kValuationJson, kJsonReadRules);
}

base::Result<DisplayRequest> DisplayRequestFromJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kDisplayRequestJson, kJsonReadRules);
}

base::Result<CostQuote> CostQuoteFromJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kCostQuoteJson, kJsonReadRules);
}

}  // namespace quillmar::billing
