#include "capability/semantic_router.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "event/event.h"
#include "provider/send_with_retry.h"

namespace quillmar::capability {
namespace detail {

std::string_view CutUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = 0;
  while (end < text.size()) {
    size_t size = std::max<size_t>(1, base::DecodeRune(text.substr(end)).Size);
    if (end + size > max_bytes) break;
    end += size;
  }
  return text.substr(0, end);
}

std::vector<Entry> SemanticPool(std::string_view normalized_text,
                                const std::vector<Entry>& entries) {
  bool cjk = false;
  for (std::string_view rest = normalized_text; !rest.empty();) {
    base::DecodedRune r = base::DecodeRune(rest);
    if (r.Rune >= 0x3400 && r.Rune <= 0x9FFF) cjk = true;
    rest.remove_prefix(std::max<size_t>(1, r.Size));
  }
  std::vector<std::string_view> words;
  for (std::string_view word : base::Fields(normalized_text))
    if (word.size() >= 3) words.push_back(word);

  std::vector<Entry> pool;
  for (const Entry& e : entries) {
    if (pool.size() == kSemanticPoolSize) break;
    if (e.Status == kStatusDisabled || e.Status == kStatusFailed) continue;
    if (e.Kind != kKindSkill && e.Kind != kKindMcpTool && e.Kind != kKindMcpServer) continue;
    if (e.AutoUse == kAutoUseOff) continue;
    if (TriggerSpecificity(normalized_text, e.NegativeTriggers) > 0) continue;
    std::string profile = e.Name + " " + e.Description;
    for (const std::string& t : e.Triggers) profile += " " + t;
    profile = Normalize(profile);
    if (profile.empty()) continue;
    bool taken = std::any_of(words.begin(), words.end(), [&](std::string_view w) {
      return profile.find(w) != std::string::npos;
    });
    // A Chinese text rarely shares words with English profiles: built-in
    // skills and the skills that want to be used are offered anyway.
    if (!taken && cjk && e.Kind == kKindSkill &&
        (e.Source == "builtin" || e.AutoUse == kAutoUsePrefer || e.AutoUse == kAutoUseRequire))
      taken = true;
    if (taken) pool.push_back(e);
  }
  return pool;
}

std::string SemanticPrompt(std::string_view normalized_text, const std::vector<Entry>& pool) {
  std::string prompt =
      "Select up to 3 capability IDs relevant to the user task. Reply with ONLY a JSON array of "
      "strings, e.g. [\"skill:review\"]. If none fit, reply [].\n\nTask:\n";
  prompt += normalized_text;
  prompt += "\n\nCandidates:\n";
  for (const Entry& e : pool) {
    std::string_view description = base::TrimSpace(e.Description);
    std::string shown(CutUtf8(description, kSemanticDescriptionBytes));
    if (shown.size() < description.size()) shown += "\u2026";
    prompt += fmt::format("- {} ({}): {}\n", e.Id, e.Kind, shown);
  }
  return prompt;
}

base::Result<std::vector<std::string>> ParseSemanticIds(std::string_view answer) {
  std::string_view text = base::TrimSpace(answer);
  if (text.empty()) return base::Fail(base::New("empty semantic response"));
  size_t first = text.find('[');
  size_t last = text.rfind(']');
  if (first != std::string_view::npos && last != std::string_view::npos && last > first)
    text = text.substr(first, last - first + 1);
  base::Result<nlohmann::json> parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "invalid semantic JSON"));
  if (!parsed->is_array() || !std::all_of(parsed->begin(), parsed->end(),
                                          [](const nlohmann::json& v) { return v.is_string(); }))
    return base::Fail(base::New("invalid semantic JSON: want an array of strings"));
  std::vector<std::string> ids;
  for (const nlohmann::json& item : *parsed) {
    std::string id(base::TrimSpace(item.get_ref<const std::string&>()));
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(std::move(id));
    if (ids.size() == kSemanticMaxIds) break;
  }
  return ids;
}

RouteDecision MergeSemanticIds(const RouteDecision& decision, const std::vector<std::string>& ids,
                               const Catalog& catalog, std::string_view reason) {
  RouteDecision out = decision;
  std::set<std::string, std::less<>> present;
  for (const RouteCandidate& c : decision.Candidates) present.insert(c.Entry.Id);
  for (size_t i = 0; i < ids.size() && i < kSemanticMaxIds; ++i) {
    if (present.contains(ids[i])) continue;
    std::optional<Entry> entry = catalog.Lookup(ids[i]);
    if (!entry || entry->Status == kStatusFailed || entry->Status == kStatusDisabled) continue;
    present.insert(entry->Id);
    out.Candidates.push_back({std::move(*entry), std::string(kAutoUseSuggest), std::string(reason),
                              static_cast<int64_t>(kSemanticMaxIds - i)});
  }
  out.Candidates = CollapseRoutingGroups(out.Candidates);
  if (out.Candidates.size() > kMaxRouteCandidates) out.Candidates.resize(kMaxRouteCandidates);
  return out;
}

}  // namespace detail

RouteDecision SemanticRouter::RouteSemantic(const base::Context& ctx, std::string_view text,
                                            const Catalog& catalog, const RouteDecision& decision) {
  if (!Provider) return decision;
  for (const RouteCandidate& c : decision.Candidates)
    if (c.Policy == kAutoUseRequire || c.Policy == kAutoUsePrefer) return decision;
  const std::string normalized = detail::Normalize(text);
  if (normalized.empty()) return decision;
  const std::vector<Entry> pool = detail::SemanticPool(normalized, catalog.Entries);
  if (pool.empty()) return decision;
  const std::string key = normalized + "|" + catalog.Fingerprint;
  if (std::optional<std::vector<std::string>> cached = CacheGet(key))
    return detail::MergeSemanticIds(decision, *cached, catalog, "semantic cache hit");
  base::Result<std::vector<std::string>> ids = CallModel(ctx, normalized, pool);
  // A failed or empty answer is not remembered: the next turn asks again.
  if (!ids || ids->empty()) return decision;
  CachePut(key, *ids);
  return detail::MergeSemanticIds(decision, *ids, catalog, "lightweight semantic match");
}

base::Result<std::vector<std::string>> SemanticRouter::CallModel(const base::Context& ctx,
                                                                 std::string_view text,
                                                                 const std::vector<Entry>& pool) {
  const base::MonoTime started = clock_.Monotonic();
  auto [deadline_ctx, release] = base::WithTimeout(ctx, kSemanticTimeout, clock_);
  const base::Context counted = provider::WithRequestAttemptCounter(deadline_ctx);

  provider::Request request;
  transcript::Message user;
  user.Role = std::string(transcript::kRoleUser);
  user.Content = detail::SemanticPrompt(text, pool);
  request.Messages.push_back(std::move(user));
  request.Temperature = 0.0;
  request.MaxTokens = kSemanticMaxTokens;

  std::optional<transcript::Usage> usage;
  base::Result<std::vector<std::string>> result = [&]() -> base::Result<std::vector<std::string>> {
    base::Result<base::Channel<transcript::Chunk>> stream = Provider->Stream(counted, request);
    if (!stream) return base::Fail(stream.error());
    std::string answer;
    while (std::optional<transcript::Chunk> chunk = stream->Recv()) {
      if (chunk->Type == transcript::kChunkText) {
        answer += chunk->Text;
      } else if (chunk->Type == transcript::kChunkUsage && chunk->Extra().Usage) {
        usage = chunk->Extra().Usage;
      } else if (chunk->Type == transcript::kChunkError && chunk->Extra().Err) {
        return base::Fail(chunk->Extra().Err);
      }
    }
    if (counted.Err()) return base::Fail(counted.Err());
    return detail::ParseSemanticIds(answer);
  }();
  AccountUsage(counted, usage, started);
  release();
  return result;
}

void SemanticRouter::AccountUsage(const base::Context& counted,
                                  const std::optional<transcript::Usage>& kept,
                                  base::MonoTime started) {
  std::optional<transcript::Usage> usage = provider::UsageWithRequestAttemptCount(counted, kept);
  if (!usage) return;
  event::Event ev;
  ev.Kind = event::Kind::kUsage;
  ev.ModelRef = std::string(base::TrimSpace(Model));
  ev.Usage = usage;
  ev.Pricing = Pricing;
  ev.UsageSource = "capability-router";
  ev.CostQuote = event::EnsureCostQuote(QuoteContext.get(), ev);
  if (Audit && (usage->PromptTokens > 0 || usage->CompletionTokens > 0)) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Monotonic() - started);
    const double cost =
        ev.CostQuote && ev.CostQuote->CostComplete ? ev.CostQuote->Original.Float64() : 0;
    Audit->RecordRouterUsage(usage->PromptTokens, usage->CompletionTokens, elapsed.count(), cost);
  }
  if (Sink) Sink->Emit(ev);
}

std::optional<std::vector<std::string>> SemanticRouter::CacheGet(const std::string& key) {
  base::MutexLock lock(mutex_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  if (clock_.Now() > it->second.ExpiresAt) {
    cache_.erase(it);
    return std::nullopt;
  }
  return it->second.Ids;
}

void SemanticRouter::CachePut(const std::string& key, const std::vector<std::string>& ids) {
  base::MutexLock lock(mutex_);
  const base::WallTime now = clock_.Now();
  cache_.erase(key);
  if (cache_.size() >= kSemanticCacheCapacity) {
    std::erase_if(cache_, [&](const auto& item) { return now > item.second.ExpiresAt; });
  }
  while (cache_.size() >= kSemanticCacheCapacity) {
    auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
      return a.second.ExpiresAt < b.second.ExpiresAt;
    });
    cache_.erase(oldest);
  }
  cache_[key] = CacheEntry{
      ids, now + std::chrono::duration_cast<base::WallTime::duration>(kSemanticCacheLifetime)};
}

size_t SemanticRouter::CacheSize() const {
  base::MutexLock lock(mutex_);
  return cache_.size();
}

}  // namespace quillmar::capability
