#include "billing/quote_json.h"

#include <nlohmann/json.hpp>

#include "billing/json_rules.h"

namespace quillmar::billing {
namespace {

void PutIfNotEmpty(nlohmann::ordered_json& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

}  // namespace

nlohmann::ordered_json ToJson(const Money& money) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["amount"] = money.Amount;
  out["currency"] = money.Currency;
  return out;
}

nlohmann::ordered_json ToJson(const RateSnapshot& snapshot) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["base"] = snapshot.Base;
  out["quote"] = snapshot.Quote;
  out["rate"] = snapshot.Rate;
  out["source"] = snapshot.Source;
  out["asOf"] = snapshot.AsOf;
  if (snapshot.Stale) out["stale"] = true;
  return out;
}

nlohmann::ordered_json ToJson(const Valuation& valuation) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["money"] = ToJson(valuation.Money);
  out["basis"] = valuation.Basis;
  out["source"] = valuation.Source;
  out["asOf"] = valuation.AsOf;
  if (valuation.Rate) out["rateSnapshot"] = ToJson(*valuation.Rate);
  if (valuation.Stale) out["stale"] = true;
  return out;
}

nlohmann::ordered_json ToJson(const DisplayRequest& request) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  PutIfNotEmpty(out, "currency", request.Currency);
  PutIfNotEmpty(out, "source", request.Source);
  return out;
}

nlohmann::ordered_json ToJson(const CostQuote& quote) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["original"] = ToJson(quote.Original);
  if (!quote.OriginalTotals.empty()) {
    nlohmann::ordered_json totals = nlohmann::ordered_json::array();
    for (const Money& money : quote.OriginalTotals) totals.push_back(ToJson(money));
    out["originalTotals"] = std::move(totals);
  }
  if (!quote.Valuations.empty()) {
    nlohmann::ordered_json valuations = nlohmann::ordered_json::object();
    for (const auto& [code, valuation] : quote.Valuations) valuations[code] = ToJson(valuation);
    out["valuations"] = std::move(valuations);
  }
  if (quote.Selected) out["selected"] = ToJson(*quote.Selected);
  PutIfNotEmpty(out, "billingMode", quote.BillingMode);
  out["estimated"] = quote.Estimated;
  out["costComplete"] = quote.CostComplete;
  out["displayComplete"] = quote.DisplayComplete;
  out["complete"] = quote.Complete;
  PutIfNotEmpty(out, "displayStatus", quote.DisplayStatus);
  PutIfNotEmpty(out, "aggregateMode", quote.AggregateMode);
  PutIfNotEmpty(out, "modelRef", quote.ModelRef);
  PutIfNotEmpty(out, "usageSource", quote.UsageSource);
  PutIfNotEmpty(out, "pricingFingerprint", quote.PricingFingerprint);
  PutIfNotEmpty(out, "rateDate", quote.RateDate);
  PutIfNotEmpty(out, "rateBand", quote.RateBand);
  PutIfNotEmpty(out, "ratedAt", quote.RatedAt);
  PutIfNotEmpty(out, "incompleteReason", quote.IncompleteReason);
  if (quote.LegacyEstimate) out["legacyEstimate"] = true;
  PutIfNotEmpty(out, "catalogSource", quote.CatalogSource);
  return out;
}

base::Result<Money> MoneyFromJson(const nlohmann::json& value) {
  base::JsonObjectReader r(value, "Money", kJsonReadRules);
  Money money;
  r.Str("amount", money.Amount);
  r.Str("currency", money.Currency);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return money;
}

base::Result<RateSnapshot> RateSnapshotFromJson(const nlohmann::json& value) {
  base::JsonObjectReader r(value, "RateSnapshot", kJsonReadRules);
  RateSnapshot snapshot;
  r.Str("base", snapshot.Base);
  r.Str("quote", snapshot.Quote);
  r.Double("rate", snapshot.Rate);
  r.Str("source", snapshot.Source);
  r.Str("asOf", snapshot.AsOf);
  r.Bool("stale", snapshot.Stale);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return snapshot;
}

base::Result<Valuation> ValuationFromJson(const nlohmann::json& value) {
  base::JsonObjectReader r(value, "Valuation", kJsonReadRules);
  Valuation valuation;
  r.Object("money", valuation.Money, MoneyFromJson);
  r.Record("rateSnapshot", valuation.Rate, RateSnapshotFromJson);
  r.Str("basis", valuation.Basis);
  r.Str("source", valuation.Source);
  r.Str("asOf", valuation.AsOf);
  r.Bool("stale", valuation.Stale);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return valuation;
}

base::Result<DisplayRequest> DisplayRequestFromJson(const nlohmann::json& value) {
  base::JsonObjectReader r(value, "DisplayRequest", kJsonReadRules);
  DisplayRequest request;
  r.Str("currency", request.Currency);
  r.Str("source", request.Source);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return request;
}

base::Result<CostQuote> CostQuoteFromJson(const nlohmann::json& value) {
  base::JsonObjectReader r(value, "CostQuote", kJsonReadRules);
  CostQuote quote;
  r.Object("original", quote.Original, MoneyFromJson);
  r.Records("originalTotals", quote.OriginalTotals, MoneyFromJson);
  r.Map("valuations", quote.Valuations, ValuationFromJson);
  r.Record("selected", quote.Selected, MoneyFromJson);
  r.Str("billingMode", quote.BillingMode);
  r.Bool("estimated", quote.Estimated);
  r.Bool("costComplete", quote.CostComplete);
  r.Bool("displayComplete", quote.DisplayComplete);
  r.Bool("complete", quote.Complete);
  r.Str("displayStatus", quote.DisplayStatus);
  r.Str("aggregateMode", quote.AggregateMode);
  r.Str("modelRef", quote.ModelRef);
  r.Str("usageSource", quote.UsageSource);
  r.Str("pricingFingerprint", quote.PricingFingerprint);
  r.Str("rateDate", quote.RateDate);
  r.Str("rateBand", quote.RateBand);
  r.Str("ratedAt", quote.RatedAt);
  r.Str("incompleteReason", quote.IncompleteReason);
  r.Bool("legacyEstimate", quote.LegacyEstimate);
  r.Str("catalogSource", quote.CatalogSource);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return quote;
}

}  // namespace quillmar::billing
