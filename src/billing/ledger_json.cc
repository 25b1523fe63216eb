#include "billing/ledger_json.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/time_format.h"
#include "billing/json_rules.h"
#include "billing/quote_json.h"

namespace quillmar::billing {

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
  base::JsonObjectReader r(value, "LedgerEntry", kJsonReadRules);
  LedgerEntry entry;
  r.Object("quote", entry.Quote, CostQuoteFromJson);
  r.Str("key", entry.Key);
  r.Str("modelRef", entry.ModelRef);
  r.Str("usageSource", entry.UsageSource);
  r.Str("pricingFingerprint", entry.PricingFingerprint);
  r.Str("rateDate", entry.RateDate);
  r.Time("occurredAt", entry.OccurredAt);
  r.Int("promptTokens", entry.PromptTokens);
  r.Int("completionTokens", entry.CompletionTokens);
  r.Int("totalTokens", entry.TotalTokens);
  r.Int("cacheHitTokens", entry.CacheHitTokens);
  r.Int("cacheMissTokens", entry.CacheMissTokens);
  r.Int("requestCount", entry.RequestCount);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
  return entry;
}

base::Result<Ledger> LedgerFromJson(const nlohmann::json& value) {
  base::JsonObjectReader r(value, "Ledger", kJsonReadRules);
  Ledger ledger;
  std::int64_t version = 0;
  r.Int("version", version);
  if (version < 0 || version > std::numeric_limits<int>::max()) {
    r.Invalid("version", base::New("integer out of range"));
  }
  ledger.Version = static_cast<int>(version);
  r.Map("entries", ledger.Entries, LedgerEntryFromJson);
  if (auto read = r.Status(); !read) return base::Fail(std::move(read).error());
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
