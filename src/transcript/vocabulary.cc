// Methods and JSON forms of the small vocabulary records: usage, pricing,
// model facts, descriptors, selections and chunks.
#include <utf8proc.h>

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "base/json.h"
#include "base/json_object_reader.h"
#include "base/text.h"
#include "transcript/chunk.h"
#include "transcript/model_info.h"
#include "transcript/pricing.h"
#include "transcript/usage.h"

namespace quillmar::transcript {

using base::JsonObjectReader;
using base::JsonWriter;
using Json = nlohmann::json;

// ---- Usage -------------------------------------------------------------------

int64_t Usage::ContextFillTokens() const {
  return ContextPromptTokens > 0 ? ContextPromptTokens : PromptTokens;
}
int64_t Usage::LatestPromptTokens() const { return ContextFillTokens(); }

base::Result<std::string> MarshalUsage(const Usage& u) {
  JsonWriter w;
  w.BeginObject()
      .FieldOmitEmpty("unknown", u.Unknown)
      .Field("PromptTokens", u.PromptTokens)
      .Field("CompletionTokens", u.CompletionTokens)
      .Field("TotalTokens", u.TotalTokens)
      .Field("CacheHitTokens", u.CacheHitTokens)
      .Field("CacheMissTokens", u.CacheMissTokens)
      .Field("CacheWriteTokens", u.CacheWriteTokens)
      .Field("CacheWriteBilledTokens", u.CacheWriteBilledTokens)
      .Field("ReasoningTokens", u.ReasoningTokens)
      .Field("FinishReason", u.FinishReason)
      .Field("Estimated", u.Estimated)
      .Field("RequestCount", u.RequestCount)
      .Field("ContextPromptTokens", u.ContextPromptTokens)
      .Field("ContextCompletionTokens", u.ContextCompletionTokens)
      .Field("ContextReasoningTokens", u.ContextReasoningTokens)
      .Field("ContextCacheHitTokens", u.ContextCacheHitTokens)
      .Field("ContextCacheMissTokens", u.ContextCacheMissTokens)
      .EndObject();
  return w.Finish();
}

base::Result<Usage> UnmarshalUsage(std::string_view json) {
  return base::DecodeJsonText<Usage>(json, [](const Json& v, std::string_view raw, Usage& u) {
    JsonObjectReader r(v, raw, "Usage");
    r.Bool("unknown", u.Unknown);
    r.Int("PromptTokens", u.PromptTokens);
    r.Int("CompletionTokens", u.CompletionTokens);
    r.Int("TotalTokens", u.TotalTokens);
    r.Int("CacheHitTokens", u.CacheHitTokens);
    r.Int("CacheMissTokens", u.CacheMissTokens);
    r.Int("CacheWriteTokens", u.CacheWriteTokens);
    r.Double("CacheWriteBilledTokens", u.CacheWriteBilledTokens);
    r.Int("ReasoningTokens", u.ReasoningTokens);
    r.Str("FinishReason", u.FinishReason);
    r.Bool("Estimated", u.Estimated);
    r.Int("RequestCount", u.RequestCount);
    r.Int("ContextPromptTokens", u.ContextPromptTokens);
    r.Int("ContextCompletionTokens", u.ContextCompletionTokens);
    r.Int("ContextReasoningTokens", u.ContextReasoningTokens);
    r.Int("ContextCacheHitTokens", u.ContextCacheHitTokens);
    r.Int("ContextCacheMissTokens", u.ContextCacheMissTokens);
    return r.Status();
  });
}

// ---- Pricing -----------------------------------------------------------------

double Pricing::Cost(const Usage& u) const {
  double prompt = static_cast<double>(u.PromptTokens);
  double hits = static_cast<double>(u.CacheHitTokens);
  double misses = static_cast<double>(u.CacheMissTokens);
  double uncached = prompt;
  if (u.CacheHitTokens + u.CacheMissTokens != 0 || u.PromptTokens < 1) {
    uncached = misses;
    if (u.CacheMissTokens == 0 && u.CacheHitTokens >= 1) {
      uncached = u.CacheHitTokens < u.PromptTokens ? prompt - hits : 0;
    }
  }
  double writes = std::max(static_cast<double>(u.CacheWriteTokens), 0.0);
  writes = std::min(writes, uncached);
  double billed_writes = 0;
  if (writes >= 1) billed_writes = u.CacheWriteBilledTokens > 0 ? u.CacheWriteBilledTokens : writes;
  double completion = static_cast<double>(u.CompletionTokens);
  return ((uncached - writes + billed_writes) * Input + hits * CacheHit + completion * Output) /
         1'000'000;
}

double CostOf(const Pricing* pricing, const Usage* usage) {
  if (pricing == nullptr || usage == nullptr) return 0;
  return pricing->Cost(*usage);
}

std::string Pricing::Symbol() const { return CurrencySymbol(Currency); }

std::string SymbolOf(const Pricing* pricing) {
  return pricing == nullptr ? std::string("\u00a5") : pricing->Symbol();
}

namespace {

bool ContainsCurrencySymbol(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t i = 0;
  auto size = static_cast<utf8proc_ssize_t>(text.size());
  while (i < size) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + i, size - i, &c);
    if (n <= 0) {
      ++i;
      continue;
    }
    if (utf8proc_category(c) == UTF8PROC_CATEGORY_SC) return true;
    i += n;
  }
  return false;
}

}  // namespace

std::string CurrencySymbol(std::string_view currency) {
  static const std::string kYen = "\u00a5";
  std::string_view text = base::TrimSpace(currency);
  if (text.empty()) return kYen;
  std::string lower = base::ToLower(text);
  for (std::string_view name : {"eur", "euro", "euros"}) {
    if (lower == name) return "\u20ac";
  }
  for (std::string_view name : {"gbp", "pound", "pounds", "sterling"}) {
    if (lower == name) return "\u00a3";
  }
  for (std::string_view name : {"usd", "us$", "dollar", "dollars", "us dollar", "us dollars"}) {
    if (lower == name) return "$";
  }
  for (std::string_view name : {"cny", "cnh", "rmb", "yuan", "renminbi", "jpy", "yen"}) {
    if (lower == name) return kYen;
  }
  if (text == "$" || text == "\u00a3" || text == "\u20ac") return std::string(text);
  if (text == "\u00a5" || text == "\uffe5") return kYen;
  if (ContainsCurrencySymbol(text)) return std::string(text);
  if (text.size() == 3) {
    if (std::all_of(text.begin(), text.end(), base::IsAsciiAlpha)) {
      return base::AsciiUpper(text) + " ";
    }
  }
  return kYen;
}

namespace {

void Write(JsonWriter& w, const Pricing& p) {
  w.BeginObject()
      .Field("CacheHit", p.CacheHit)
      .Field("Input", p.Input)
      .Field("Output", p.Output)
      .Field("Currency", p.Currency)
      .EndObject();
}

base::Result<void> Decode(const Json& v, std::string_view raw, Pricing& p) {
  JsonObjectReader r(v, raw, "Pricing");
  r.Double("CacheHit", p.CacheHit);
  r.Double("Input", p.Input);
  r.Double("Output", p.Output);
  r.Str("Currency", p.Currency);
  return r.Status();
}

}  // namespace

base::Result<std::string> MarshalPricing(const Pricing& pricing) {
  JsonWriter w;
  Write(w, pricing);
  return w.Finish();
}

// ---- model facts -----------------------------------------------------------

bool ModelInfo::SupportsInput(std::string_view modality) const {
  for (const std::string& m : InputModalities) {
    if (m == modality) return true;
  }
  return false;
}

base::Result<std::string> MarshalModelInfo(const ModelInfo& m) {
  JsonWriter w;
  w.BeginObject()
      .Field("id", m.Id)
      .FieldOmitEmpty("name", m.Name)
      .FieldOmitEmpty("api", m.Api)
      .FieldOmitEmpty("base_url", m.BaseUrl)
      .FieldOmitEmpty("input_modalities", m.InputModalities)
      .FieldOmitEmpty("context_window", m.ContextWindow)
      .FieldOmitEmpty("max_output_tokens", m.MaxOutputTokens)
      .FieldOmitEmpty("reasoning", m.Reasoning);
  if (m.Pricing) {
    w.Key("pricing");
    Write(w, *m.Pricing);
  }
  w.EndObject();
  return w.Finish();
}

base::Result<ModelInfo> UnmarshalModelInfo(std::string_view json) {
  return base::DecodeJsonText<ModelInfo>(
      json, [](const Json& v, std::string_view raw, ModelInfo& m) {
        JsonObjectReader r(v, raw, "ModelInfo");
        r.Str("id", m.Id);
        r.Str("name", m.Name);
        r.Str("api", m.Api);
        r.Str("base_url", m.BaseUrl);
        r.Strings("input_modalities", m.InputModalities);
        r.Int("context_window", m.ContextWindow);
        r.Int("max_output_tokens", m.MaxOutputTokens);
        r.Bool("reasoning", m.Reasoning);
        r.Record("pricing", m.Pricing, [](const Json& pv, std::string_view praw, Pricing& p) {
          return Decode(pv, praw, p);
        });
        return r.Status();
      });
}

base::Result<std::string> MarshalDescriptor(const Descriptor& d) {
  JsonWriter w;
  w.BeginObject()
      .Field("ref", d.Ref)
      .FieldOmitEmpty("displayName", d.DisplayName)
      .FieldOmitEmpty("model", d.Model)
      .FieldOmitEmpty("contextWindow", d.ContextWindow)
      .FieldOmitEmpty("pricingCurrency", d.PricingCurrency)
      .FieldOmitEmpty("cacheHitPerMillion", d.CacheHitPerMillion)
      .FieldOmitEmpty("inputPerMillion", d.InputPerMillion)
      .FieldOmitEmpty("outputPerMillion", d.OutputPerMillion)
      .FieldOmitEmpty("vision", d.Vision)
      .FieldOmitEmpty("inputModalities", d.InputModalities)
      .FieldOmitEmpty("tools", d.Tools)
      .FieldOmitEmpty("reasoning", d.Reasoning)
      .FieldOmitEmpty("efforts", d.Efforts)
      .FieldOmitEmpty("defaultEffort", d.DefaultEffort)
      .FieldOmitEmpty("toolCallReasoning", d.ToolCallReasoning)
      .FieldOmitEmpty("reasoningRoundTrip", d.ReasoningRoundTrip)
      .FieldOmitEmpty("warnOnMissingToolCallReasoning", d.WarnOnMissingToolCallReasoning)
      .EndObject();
  return w.Finish();
}

base::Result<Descriptor> UnmarshalDescriptor(std::string_view json) {
  return base::DecodeJsonText<Descriptor>(
      json, [](const Json& v, std::string_view raw, Descriptor& d) {
        JsonObjectReader r(v, raw, "Descriptor");
        r.Str("ref", d.Ref);
        r.Str("displayName", d.DisplayName);
        r.Str("model", d.Model);
        r.Int("contextWindow", d.ContextWindow);
        r.Str("pricingCurrency", d.PricingCurrency);
        r.Double("cacheHitPerMillion", d.CacheHitPerMillion);
        r.Double("inputPerMillion", d.InputPerMillion);
        r.Double("outputPerMillion", d.OutputPerMillion);
        r.Bool("vision", d.Vision);
        r.Strings("inputModalities", d.InputModalities);
        r.Bool("tools", d.Tools);
        r.Bool("reasoning", d.Reasoning);
        r.Strings("efforts", d.Efforts);
        r.Str("defaultEffort", d.DefaultEffort);
        r.Bool("toolCallReasoning", d.ToolCallReasoning);
        r.Bool("reasoningRoundTrip", d.ReasoningRoundTrip);
        r.Bool("warnOnMissingToolCallReasoning", d.WarnOnMissingToolCallReasoning);
        return r.Status();
      });
}

base::Result<std::string> MarshalSelection(const Selection& s) {
  JsonWriter w;
  w.BeginObject().Field("ref", s.Ref);
  if (s.Effort) w.Field("effort", *s.Effort);
  w.EndObject();
  return w.Finish();
}

base::Result<Selection> UnmarshalSelection(std::string_view json) {
  return base::DecodeJsonText<Selection>(json,
                                         [](const Json& v, std::string_view raw, Selection& s) {
                                           JsonObjectReader r(v, raw, "Selection");
                                           r.Str("ref", s.Ref);
                                           r.OptStr("effort", s.Effort);
                                           return r.Status();
                                         });
}

// ---- chunks --------------------------------------------------------------------

const ChunkExtra Chunk::kNoExtra{};

Chunk TextChunk(std::string text) {
  Chunk c;
  c.Type = kChunkText;
  c.Text = std::move(text);
  return c;
}

Chunk DoneChunk() {
  Chunk c;
  c.Type = kChunkDone;
  return c;
}

Chunk ErrorChunk(base::Error err) {
  Chunk c;
  c.Type = kChunkError;
  c.MutableExtra().Err = std::move(err);
  return c;
}

Chunk UsageChunk(transcript::Usage usage) {
  Chunk c;
  c.Type = kChunkUsage;
  c.MutableExtra().Usage = std::move(usage);
  return c;
}

}  // namespace quillmar::transcript
