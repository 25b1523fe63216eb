// The semantic router: when the routing rules find no required or preferred
// capability for a turn, it asks a light model which capabilities fit the
// user's task and adds up to three as suggestions. It never overrides a
// rule-based candidate, answers a repeated text over an unchanged catalog
// from its cache for five minutes, and falls back silently to the rule-based
// decision on any failure. Its usage is emitted as a usage event and counted
// in the audit. The runtime assembly makes one per session; the session
// controller calls RouteSemantic after Route.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "capability/audit.h"
#include "capability/catalog.h"
#include "capability/route.h"
#include "event/cost_quote_sink.h"
#include "event/sink.h"
#include "provider/provider.h"
#include "transcript/pricing.h"

namespace quillmar::capability {

inline constexpr size_t kSemanticPoolSize = 12;
inline constexpr size_t kSemanticMaxIds = 3;
inline constexpr base::Duration kSemanticTimeout = std::chrono::seconds(3);
inline constexpr int64_t kSemanticMaxTokens = 256;
inline constexpr base::Duration kSemanticCacheLifetime = std::chrono::seconds(300);
inline constexpr size_t kSemanticDescriptionBytes = 120;
// A long-lived server routes many distinct texts: past this many answers the
// expired ones go first, then the ones closest to expiry.
inline constexpr size_t kSemanticCacheCapacity = 256;

class SemanticRouter {
 public:
  // Without a provider the router does nothing.
  provider::ProviderPtr Provider;
  std::shared_ptr<event::Sink> Sink;  // receives the usage event; optional
  std::string Model;                  // model reference of the usage event and its quote
  std::string Effort;                 // not read by routing
  std::optional<transcript::Pricing> Pricing;
  std::shared_ptr<event::QuoteContext> QuoteContext;  // prices the usage event; optional
  std::shared_ptr<capability::Audit> Audit;           // optional

  explicit SemanticRouter(const base::Clock& clock = base::SystemClock()) : clock_(clock) {}

  // The decision with up to three semantic suggestions merged in, or the
  // decision unchanged: when it already holds a require or prefer
  // candidate, the text is blank, nothing in the catalog could fit, or the
  // model fails, times out or answers nothing usable. Never fails.
  RouteDecision RouteSemantic(const base::Context& ctx, std::string_view text,
                              const Catalog& catalog, const RouteDecision& decision);

  // Answers held in the cache, expired ones included until they are dropped.
  size_t CacheSize() const;

 private:
  struct CacheEntry {
    std::vector<std::string> Ids;
    base::WallTime ExpiresAt;
  };

  base::Result<std::vector<std::string>> CallModel(const base::Context& ctx, std::string_view text,
                                                   const std::vector<Entry>& pool);
  void AccountUsage(const base::Context& counted, const std::optional<transcript::Usage>& usage,
                    base::MonoTime started);
  std::optional<std::vector<std::string>> CacheGet(const std::string& key) EXCLUDES(mutex_);
  void CachePut(const std::string& key, const std::vector<std::string>& ids) EXCLUDES(mutex_);

  const base::Clock& clock_;
  // Guards cache_ only; never held during the model call, so two turns
  // routing one text at once may both ask the model (the later store wins).
  mutable base::Mutex mutex_;
  std::map<std::string, CacheEntry, std::less<>> cache_ GUARDED_BY(mutex_);
};

namespace detail {
// The entries offered to the model: skills and MCP entries that are usable,
// not switched off or excluded by a negative trigger, whose profile text
// holds a word of at least 3 bytes of the text, plus, for a CJK text,
// built-in skills and skills that want to be used; the first 12 in catalog
// order.
std::vector<Entry> SemanticPool(std::string_view normalized_text,
                                const std::vector<Entry>& entries);
// The prompt that offers pool for the task.
std::string SemanticPrompt(std::string_view normalized_text, const std::vector<Entry>& pool);
// Up to three distinct ids from the model's answer: the JSON array of
// strings between its first "[" and last "]".
base::Result<std::vector<std::string>> ParseSemanticIds(std::string_view answer);
// The decision with the usable catalog entries of ids appended as
// suggestions (specificity 3, 2, 1 by position), groups collapsed, at most
// five candidates.
RouteDecision MergeSemanticIds(const RouteDecision& decision, const std::vector<std::string>& ids,
                               const Catalog& catalog, std::string_view reason);
// text cut to at most max_bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, size_t max_bytes);
}  // namespace detail

}  // namespace quillmar::capability
