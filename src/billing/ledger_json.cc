#include "billing/ledger_json.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/time_format.h"
#include "billing/json_rules.h"
#include "billing/quote_json.h"

namespace quillmar::billing {

namespace {

base::Result<CostQuote> ReadQuote(const nlohmann::json& value) { return CostQuoteFromJson(value); }

constexpr auto kLedgerEntryJson = base::JsonFields<LedgerEntry>(
    "LedgerEntry", base::JsonMember("key", &LedgerEntry::Key),
    base::JsonMember("modelRef", &LedgerEntry::ModelRef),
    base::JsonMember("usageSource", &LedgerEntry::UsageSource),
    base::JsonMember("pricingFingerprint", &LedgerEntry::PricingFingerprint),
    base::JsonOmitEmpty("rateDate", &LedgerEntry::RateDate),
    base::JsonMember("occurredAt", &LedgerEntry::OccurredAt),
    base::JsonMember("quote", &LedgerEntry::Quote,
                     base::JsonCodec<CostQuote>{&WriteJson, &ReadQuote}),
    base::JsonMember("promptTokens", &LedgerEntry::PromptTokens),
    base::JsonMember("completionTokens", &LedgerEntry::CompletionTokens),
    base::JsonMember("totalTokens", &LedgerEntry::TotalTokens),
    base::JsonMember("cacheHitTokens", &LedgerEntry::CacheHitTokens),
    base::JsonMember("cacheMissTokens", &LedgerEntry::CacheMissTokens),
    base::JsonMember("requestCount", &LedgerEntry::RequestCount));

// The entries after the document's version, which is range-checked on its
// own.
constexpr auto kLedgerJson = base::JsonFields<Ledger>(
    "Ledger", base::JsonMember("entries", &Ledger::Entries, kLedgerEntryJson));

constexpr std::string_view kVersionKey = "version";

}  // namespace

base::Result<std::string> MarshalJson(const LedgerEntry& entry) {
  return base::MarshalJsonFields(entry, kLedgerEntryJson);
}

base::Result<std::string> MarshalJson(const Ledger& ledger) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field(kVersionKey, ledger.Version);
  base::WriteJsonMembers(w, ledger, kLedgerJson);
  w.EndObject();
  return w.Finish();
}

base::Result<LedgerEntry> LedgerEntryFromJson(const nlohmann::json& value) {
  return base::ReadJsonRecord(value, kLedgerEntryJson, kJsonReadRules);
}

base::Result<Ledger> LedgerFromJson(const nlohmann::json& value) {
  base::JsonObjectReader r(value, kLedgerJson.Name, kJsonReadRules);
  Ledger ledger;
  std::int64_t version = 0;
  r.Int(kVersionKey, version);
  if (version < 0 || version > std::numeric_limits<int>::max()) {
    r.Invalid(kVersionKey, base::New("integer out of range"));
  }
  ledger.Version = static_cast<int>(version);
  base::ReadJsonFields(r, ledger, kLedgerJson);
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
