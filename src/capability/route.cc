#include "capability/route.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace quillmar::capability {
namespace {

constexpr std::string_view kReviewKeywords[] = {
    "review", "code review", "security review", "帮我看看",     "有没有问题",
    "审查",   "评审",        "检查这段代码",    "看看这段代码",
};
constexpr std::string_view kGithubKeywords[] = {
    "github", "issue", "issues", "pull request", " pr ", "讨论区", "仓库 issue", "github 上",
};
constexpr std::string_view kFreshDataKeywords[] = {
    "latest", "recent", "today", "现在", "最新", "最近", "查一下", "搜索", "github",
};

constexpr std::string_view kReasonExplicitSkill = "the user explicitly referenced this skill";
constexpr std::string_view kReasonTrigger = "the skill trigger matches the user request";
constexpr std::string_view kReasonReview = "the user is asking for review or issue inspection";
constexpr std::string_view kReasonExternal = "the task asks for external GitHub/MCP data";
constexpr std::string_view kReasonFresh = "the task appears to need fresh external data";

template <size_t N>
bool ContainsAny(std::string_view text, const std::string_view (&keywords)[N]) {
  return std::any_of(std::begin(keywords), std::end(keywords),
                     [&](std::string_view k) { return text.find(k) != std::string_view::npos; });
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool ExplicitSkill(std::string_view text, const Entry& e) {
  const std::string n = detail::Normalize(e.Name);
  for (const std::string& form :
       {"/" + n, "use " + n + " skill", "using " + n + " skill", "使用 " + n + " skill",
        "用 " + n + " skill", "使用" + n + "技能", "用" + n + "技能"}) {
    if (Contains(text, form)) return true;
  }
  return false;
}

bool ExplicitMcp(std::string_view text, const Entry& e) {
  const std::string s = detail::Normalize(e.Source);
  for (const std::string& form :
       {s + " mcp", "mcp " + s, "使用 " + s + " mcp", "用 " + s + " mcp"}) {
    if (Contains(text, form)) return true;
  }
  return false;
}

RouteCandidate Candidate(const Entry& e, std::string_view policy, std::string_view reason,
                         int64_t specificity) {
  return {e, std::string(policy), std::string(reason), specificity};
}

std::optional<RouteCandidate> RouteEntry(std::string_view text, const Entry& e) {
  if (e.Kind == kKindSkill) {
    if (ExplicitSkill(text, e))
      return Candidate(e, kAutoUseRequire, kReasonExplicitSkill,
                       std::numeric_limits<int64_t>::max());
    if (e.AutoUse == kAutoUseOff) return std::nullopt;
    if (int64_t score = detail::TriggerSpecificity(text, e.Triggers); score > 0)
      return Candidate(e, e.AutoUse, kReasonTrigger, score);
    if (e.Name == "review" && ContainsAny(text, kReviewKeywords))
      return Candidate(e, kAutoUsePrefer, kReasonReview, 1);
    return std::nullopt;
  }
  if (e.Kind == kKindMcpTool) {
    if (ExplicitMcp(text, e)) return Candidate(e, kAutoUsePrefer, kReasonExternal, 1);
    if (ContainsAny(text, kGithubKeywords) && Contains(e.Source, "github"))
      return Candidate(e, kAutoUsePrefer, kReasonExternal, 1);
    if (ContainsAny(text, kFreshDataKeywords) &&
        (Contains(e.Name, "search") || Contains(e.Name, "fetch") || Contains(e.Name, "read")))
      return Candidate(e, kAutoUsePrefer, kReasonFresh, 1);
  }
  return std::nullopt;
}

bool BetterGroupedCandidate(const RouteCandidate& next, const RouteCandidate& best) {
  if (int a = PolicyRank(next.Policy), b = PolicyRank(best.Policy); a != b) return a > b;
  if (next.MatchSpecificity != best.MatchSpecificity)
    return next.MatchSpecificity > best.MatchSpecificity;
  if (int a = detail::CostRank(next.Entry.Cost), b = detail::CostRank(best.Entry.Cost); a != b)
    return a < b;
  return next.Entry.Id < best.Entry.Id;
}

}  // namespace

int PolicyRank(std::string_view policy) {
  if (policy == kAutoUseRequire) return 3;
  if (policy == kAutoUsePrefer) return 2;
  if (policy == kAutoUseSuggest) return 1;
  return 0;
}

namespace detail {

int64_t TriggerSpecificity(std::string_view normalized_text,
                           const std::vector<std::string>& phrases) {
  int64_t best = 0;
  for (const std::string& raw : phrases) {
    const std::string phrase = Normalize(raw);
    if (phrase.empty() || !Contains(normalized_text, phrase)) continue;
    int64_t length = 0;
    for (std::string_view rest = phrase; !rest.empty(); ++length)
      rest.remove_prefix(std::max<size_t>(1, base::DecodeRune(rest).Size));
    best = std::max(best, length);
  }
  return best;
}

int CostRank(std::string_view cost) {
  const std::string c = Normalize(cost);
  if (c == "low") return 1;
  if (c == "medium") return 2;
  if (c == "high") return 3;
  return 4;
}

std::vector<RouteCandidate> CollapseRoutingGroups(const std::vector<RouteCandidate>& candidates) {
  std::set<std::string, std::less<>> held;
  for (const RouteCandidate& c : candidates) {
    std::string group(base::TrimSpace(c.Entry.RoutingGroup));
    if (c.Policy == kAutoUseRequire && !group.empty()) held.insert(std::move(group));
  }
  std::map<std::string, size_t, std::less<>> best;  // group to the position of its best
  std::vector<bool> keep(candidates.size(), false);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const RouteCandidate& c = candidates[i];
    std::string group(base::TrimSpace(c.Entry.RoutingGroup));
    if (group.empty() || c.Policy == kAutoUseRequire) {
      keep[i] = true;
      continue;
    }
    if (held.contains(group)) continue;
    auto [it, added] = best.try_emplace(group, i);
    if (!added && BetterGroupedCandidate(c, candidates[it->second])) it->second = i;
  }
  for (const auto& [group, position] : best) keep[position] = true;
  std::vector<RouteCandidate> out;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (keep[i]) out.push_back(candidates[i]);
  return out;
}

}  // namespace detail

RouteDecision Route(std::string_view text, const std::vector<Entry>& entries) {
  RouteDecision decision;
  const std::string normalized = detail::Normalize(text);
  if (normalized.empty()) return decision;
  std::vector<RouteCandidate> found;
  for (const Entry& e : entries) {
    if (e.Status == kStatusDisabled || e.Status == kStatusFailed) continue;
    if (detail::TriggerSpecificity(normalized, e.NegativeTriggers) > 0) continue;
    if (std::optional<RouteCandidate> c = RouteEntry(normalized, e)) found.push_back(std::move(*c));
  }
  found = detail::CollapseRoutingGroups(found);
  std::stable_sort(found.begin(), found.end(),
                   [](const RouteCandidate& a, const RouteCandidate& b) {
                     if (int ra = PolicyRank(a.Policy), rb = PolicyRank(b.Policy); ra != rb)
                       return ra > rb;
                     if (a.Entry.Kind != b.Entry.Kind) return a.Entry.Kind < b.Entry.Kind;
                     return a.Entry.Id < b.Entry.Id;
                   });
  // Binding candidates are never cut; suggestions only fill what is left.
  size_t binding = 0;
  for (const RouteCandidate& c : found)
    if (c.Policy == kAutoUseRequire || c.Policy == kAutoUsePrefer) ++binding;
  size_t suggestions = binding >= kMaxRouteCandidates ? 0 : kMaxRouteCandidates - binding;
  for (RouteCandidate& c : found) {
    if (c.Policy == kAutoUseRequire || c.Policy == kAutoUsePrefer) {
      decision.Candidates.push_back(std::move(c));
    } else if (c.Policy == kAutoUseSuggest && suggestions > 0) {
      --suggestions;
      decision.Candidates.push_back(std::move(c));
    }
  }
  return decision;
}

std::string RenderTransientBlock(const RouteDecision& decision) {
  if (decision.Candidates.empty()) return "";
  std::string out = "<capability-route version=\"1\">\nRelevant capabilities for this turn:\n";
  std::set<std::string, std::less<>> written;
  for (const RouteCandidate& c : decision.Candidates) {
    const Entry& e = c.Entry;
    const bool proxied =
        decision.CapabilityProxy && (e.Kind == kKindMcpTool || e.Kind == kKindMcpServer);
    const bool ready = e.Status == kStatusReady;
    std::string label = e.Id;
    // Not-yet-connected tools of one source share one line: the model
    // connects the source, not each tool.
    if (!decision.ClosedLoop && !proxied && !ready && !e.ConnectSource.empty()) {
      label = "source:" + e.ConnectSource;
      if (!e.ConnectName.empty()) label += "/" + e.ConnectName;
    }
    std::string line = fmt::format("- {} {}: {}", label, c.Policy, c.Reason);
    if (!e.Status.empty() && !ready) line += fmt::format(" (status={})", e.Status);
    if (e.NeedsFreshData) line += "; collect current evidence before concluding";
    if (decision.ClosedLoop || proxied) {
      if (!ready && e.Kind == kKindMcpTool) {
        line += fmt::format(
            "; call use_capability(action=\"call\", capability_id={}, arguments={{...}}) \u2014 it "
            "connects the server on demand after approval",
            base::Quote(e.Id));
      } else if (!ready && e.Kind == kKindMcpServer) {
        line += fmt::format(
            "; call use_capability(action=\"call\", capability_id={}) to connect it (after "
            "approval) and list its tools, then call a listed mcp-tool id",
            base::Quote(e.Id));
      }
    } else if (!e.ConnectSource.empty()) {
      line += e.ConnectName.empty()
                  ? fmt::format("; first call connect_tool_source with source={}",
                                base::Quote(e.ConnectSource))
                  : fmt::format("; first call connect_tool_source with source={} name={}",
                                base::Quote(e.ConnectSource), base::Quote(e.ConnectName));
    }
    if (!written.insert(line).second) continue;
    out += line + "\n";
  }
  out +=
      "Policy: suggest means consider it; prefer means use it unless clearly unnecessary; require "
      "means call it or report a host-proven unavailable state. Do not treat planner claims about "
      "tool unavailability as facts.\n</capability-route>";
  return out;
}

}  // namespace quillmar::capability
