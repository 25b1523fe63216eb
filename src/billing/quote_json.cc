#include "billing/quote_json.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "billing/json_reader.h"

namespace quillmar::billing {
namespace {

using detail::FieldError;
using detail::JsonObjectReader;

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
  base::Result<JsonObjectReader> reader = JsonObjectReader::Open(value);
  if (!reader) return base::Fail(reader.error());
  Money money;
  if (auto read = detail::FirstFailure(
          {reader->String("amount", &money.Amount), reader->String("currency", &money.Currency)});
      !read) {
    return base::Fail(read.error());
  }
  return money;
}

base::Result<RateSnapshot> RateSnapshotFromJson(const nlohmann::json& value) {
  base::Result<JsonObjectReader> reader = JsonObjectReader::Open(value);
  if (!reader) return base::Fail(reader.error());
  RateSnapshot snapshot;
  if (auto read = detail::FirstFailure(
          {reader->String("base", &snapshot.Base), reader->String("quote", &snapshot.Quote),
           reader->Double("rate", &snapshot.Rate), reader->String("source", &snapshot.Source),
           reader->String("asOf", &snapshot.AsOf), reader->Bool("stale", &snapshot.Stale)});
      !read) {
    return base::Fail(read.error());
  }
  return snapshot;
}

base::Result<Valuation> ValuationFromJson(const nlohmann::json& value) {
  base::Result<JsonObjectReader> reader = JsonObjectReader::Open(value);
  if (!reader) return base::Fail(reader.error());
  Valuation valuation;
  if (const nlohmann::json* money = reader->Find("money")) {
    base::Result<Money> decoded = MoneyFromJson(*money);
    if (!decoded) return base::Fail(FieldError("money", decoded.error()));
    valuation.Money = *std::move(decoded);
  }
  if (const nlohmann::json* rate = reader->Find("rateSnapshot")) {
    base::Result<RateSnapshot> decoded = RateSnapshotFromJson(*rate);
    if (!decoded) return base::Fail(FieldError("rateSnapshot", decoded.error()));
    valuation.Rate = *std::move(decoded);
  }
  if (auto read = detail::FirstFailure(
          {reader->String("basis", &valuation.Basis), reader->String("source", &valuation.Source),
           reader->String("asOf", &valuation.AsOf), reader->Bool("stale", &valuation.Stale)});
      !read) {
    return base::Fail(read.error());
  }
  return valuation;
}

base::Result<DisplayRequest> DisplayRequestFromJson(const nlohmann::json& value) {
  base::Result<JsonObjectReader> reader = JsonObjectReader::Open(value);
  if (!reader) return base::Fail(reader.error());
  DisplayRequest request;
  if (auto read = detail::FirstFailure({reader->String("currency", &request.Currency),
                                        reader->String("source", &request.Source)});
      !read) {
    return base::Fail(read.error());
  }
  return request;
}

base::Result<CostQuote> CostQuoteFromJson(const nlohmann::json& value) {
  base::Result<JsonObjectReader> reader = JsonObjectReader::Open(value);
  if (!reader) return base::Fail(reader.error());
  CostQuote quote;
  if (const nlohmann::json* original = reader->Find("original")) {
    base::Result<Money> decoded = MoneyFromJson(*original);
    if (!decoded) return base::Fail(FieldError("original", decoded.error()));
    quote.Original = *std::move(decoded);
  }
  if (const nlohmann::json* totals = reader->Find("originalTotals")) {
    if (!totals->is_array()) {
      return base::Fail(FieldError(
          "originalTotals", base::Errorf("want array, got {}", detail::JsonTypeName(*totals))));
    }
    for (const nlohmann::json& item : *totals) {
      base::Result<Money> decoded = MoneyFromJson(item);
      if (!decoded) return base::Fail(FieldError("originalTotals", decoded.error()));
      quote.OriginalTotals.push_back(*std::move(decoded));
    }
  }
  if (const nlohmann::json* valuations = reader->Find("valuations")) {
    if (!valuations->is_object()) {
      return base::Fail(FieldError(
          "valuations", base::Errorf("want object, got {}", detail::JsonTypeName(*valuations))));
    }
    for (const auto& [code, item] : valuations->items()) {
      base::Result<Valuation> decoded = ValuationFromJson(item);
      if (!decoded) {
        return base::Fail(FieldError("valuations", FieldError(code, decoded.error())));
      }
      quote.Valuations[code] = *std::move(decoded);
    }
  }
  if (const nlohmann::json* selected = reader->Find("selected")) {
    base::Result<Money> decoded = MoneyFromJson(*selected);
    if (!decoded) return base::Fail(FieldError("selected", decoded.error()));
    quote.Selected = *std::move(decoded);
  }
  if (auto read = detail::FirstFailure(
          {reader->String("billingMode", &quote.BillingMode),
           reader->Bool("estimated", &quote.Estimated),
           reader->Bool("costComplete", &quote.CostComplete),
           reader->Bool("displayComplete", &quote.DisplayComplete),
           reader->Bool("complete", &quote.Complete),
           reader->String("displayStatus", &quote.DisplayStatus),
           reader->String("aggregateMode", &quote.AggregateMode),
           reader->String("modelRef", &quote.ModelRef),
           reader->String("usageSource", &quote.UsageSource),
           reader->String("pricingFingerprint", &quote.PricingFingerprint),
           reader->String("rateDate", &quote.RateDate), reader->String("rateBand", &quote.RateBand),
           reader->String("ratedAt", &quote.RatedAt),
           reader->String("incompleteReason", &quote.IncompleteReason),
           reader->Bool("legacyEstimate", &quote.LegacyEstimate),
           reader->String("catalogSource", &quote.CatalogSource)});
      !read) {
    return base::Fail(read.error());
  }
  return quote;
}

}  // namespace quillmar::billing
