#include "billing/ledger_json.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/time_format.h"
#include "billing/json_reader.h"
#include "billing/quote_json.h"

namespace quillmar::billing {

using detail::FieldError;
using detail::JsonObjectReader;

nlohmann::ordered_json ToJson(const LedgerEntry& entry) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = entry.Key;
  out["modelRef"] = entry.ModelRef;
  out["usageSource"] = entry.UsageSource;
  out["pricingFingerprint"] = entry.PricingFingerprint;
  if (!entry.RateDate.empty()) out["rateDate"] = entry.RateDate;
  out["occurredAt"] = base::FormatRfc3339Nano(entry.OccurredAt);
  out["quote"] = ToJson(entry.Quote);
  out["promptTokens"] = entry.PromptTokens;
  out["completionTokens"] = entry.CompletionTokens;
  out["totalTokens"] = entry.TotalTokens;
  out["cacheHitTokens"] = entry.CacheHitTokens;
  out["cacheMissTokens"] = entry.CacheMissTokens;
  out["requestCount"] = entry.RequestCount;
  return out;
}

nlohmann::ordered_json ToJson(const Ledger& ledger) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = ledger.Version;
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : ledger.Entries) entries[key] = ToJson(entry);
  out["entries"] = std::move(entries);
  return out;
}

base::Result<LedgerEntry> LedgerEntryFromJson(const nlohmann::json& value) {
  base::Result<JsonObjectReader> reader = JsonObjectReader::Open(value);
  if (!reader) return base::Fail(reader.error());
  LedgerEntry entry;
  if (const nlohmann::json* quote = reader->Find("quote")) {
    base::Result<CostQuote> decoded = CostQuoteFromJson(*quote);
    if (!decoded) return base::Fail(FieldError("quote", decoded.error()));
    entry.Quote = *std::move(decoded);
  }
  if (auto read = detail::FirstFailure({
          reader->String("key", &entry.Key),
          reader->String("modelRef", &entry.ModelRef),
          reader->String("usageSource", &entry.UsageSource),
          reader->String("pricingFingerprint", &entry.PricingFingerprint),
          reader->String("rateDate", &entry.RateDate),
          reader->Time("occurredAt", &entry.OccurredAt),
          reader->Int("promptTokens", &entry.PromptTokens),
          reader->Int("completionTokens", &entry.CompletionTokens),
          reader->Int("totalTokens", &entry.TotalTokens),
          reader->Int("cacheHitTokens", &entry.CacheHitTokens),
          reader->Int("cacheMissTokens", &entry.CacheMissTokens),
          reader->Int("requestCount", &entry.RequestCount),
      });
      !read) {
    return base::Fail(read.error());
  }
  return entry;
}

base::Result<Ledger> LedgerFromJson(const nlohmann::json& value) {
  base::Result<JsonObjectReader> reader = JsonObjectReader::Open(value);
  if (!reader) return base::Fail(reader.error());
  Ledger ledger;
  std::int64_t version = 0;
  if (auto read = reader->Int("version", &version); !read) return base::Fail(read.error());
  if (version < 0 || version > std::numeric_limits<int>::max()) {
    return base::Fail(FieldError("version", base::New("integer out of range")));
  }
  ledger.Version = static_cast<int>(version);
  if (const nlohmann::json* entries = reader->Find("entries")) {
    if (!entries->is_object()) {
      return base::Fail(FieldError(
          "entries", base::Errorf("want object, got {}", detail::JsonTypeName(*entries))));
    }
    for (const auto& [key, item] : entries->items()) {
      base::Result<LedgerEntry> decoded = LedgerEntryFromJson(item);
      if (!decoded) return base::Fail(FieldError("entries", FieldError(key, decoded.error())));
      ledger.Entries[key] = *std::move(decoded);
    }
  }
  return ledger;
}

base::Result<Ledger> ParseLedger(std::string_view text) {
  base::Result<nlohmann::json> document = base::ParseJson(text);
  if (!document) return base::Fail(base::Wrap(document.error(), "quote ledger"));
  base::Result<Ledger> ledger = LedgerFromJson(*document);
  if (!ledger) return base::Fail(base::Wrap(ledger.error(), "quote ledger"));
  return ledger;
}

}  // namespace quillmar::billing
