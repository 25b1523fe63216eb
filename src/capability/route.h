// Rule-based capability routing: before each user turn the session
// controller routes the turn's text over the catalog, tells the model the
// result in a block put ahead of the user's text, and seeds the capability
// ledger with it for the final gate. Routing is deterministic: explicit
// references, skill triggers and a few keyword families, with routing groups
// in which alternative skills compete for one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capability/catalog.h"

namespace quillmar::capability {

struct RouteCandidate {
  capability::Entry Entry;  // a copy of the catalog entry
  AutoUse Policy;           // "require", "prefer" or "suggest"
  std::string Reason;       // shown to the model
  // How specific the match was; the larger wins inside a routing group.
  int64_t MatchSpecificity = 0;

  bool operator==(const RouteCandidate&) const = default;
};

struct RouteDecision {
  std::vector<RouteCandidate> Candidates;  // in presentation order
  // Enforced in closed-loop delivery: candidates are reached through
  // use_capability and checked at the final gate. Set by callers.
  bool ClosedLoop = false;
  // MCP servers and tools are reached through the use_capability proxy
  // rather than a connect tool. Set by the controller from the session.
  bool CapabilityProxy = false;

  bool operator==(const RouteDecision&) const = default;
};

// The most candidates a route holds beside its require and prefer ones.
inline constexpr size_t kMaxRouteCandidates = 5;

// Routes text over the catalog entries: every require and prefer candidate,
// then suggestions up to kMaxRouteCandidates in all.
RouteDecision Route(std::string_view text, const std::vector<Entry>& entries);

// The "<capability-route version=\"1\">" block for the model; empty without
// candidates.
std::string RenderTransientBlock(const RouteDecision& decision);

// "require" 3, "prefer" 2, "suggest" 1, anything else 0.
int PolicyRank(std::string_view policy);

namespace detail {
// The highest length in code points of a phrase (trimmed, lower-cased) that
// occurs in the normalised text; 0 when none does.
int64_t TriggerSpecificity(std::string_view normalized_text,
                           const std::vector<std::string>& phrases);
// Keeps require candidates and ungrouped ones, drops the members of a group
// a require holds, and keeps the best of every other group; input order.
std::vector<RouteCandidate> CollapseRoutingGroups(const std::vector<RouteCandidate>& candidates);
// Cost hint rank: "low" 1, "medium" 2, "high" 3, anything else 4.
int CostRank(std::string_view cost);
}  // namespace detail

}  // namespace quillmar::capability
