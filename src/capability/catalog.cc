#include "capability/catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/text.h"
#include "tool/mcp_binding.h"

namespace quillmar::capability {
namespace detail {

std::string Normalize(std::string_view text) { return base::ToLower(base::TrimSpace(text)); }

std::vector<std::string> CleanList(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& item : items) {
    std::string text(base::TrimSpace(item));
    if (text.empty() || !seen.insert(text).second) continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::string NormalizeAutoUse(std::string_view value) {
  std::string v = Normalize(value);
  if (v == kAutoUseRequire || v == kAutoUsePrefer || v == kAutoUseSuggest || v == kAutoUseOff)
    return v;
  return "";
}

std::vector<std::string> NormalizeProfiles(const std::vector<std::string>& profiles) {
  std::vector<std::string> out;
  for (const std::string& p : profiles) {
    std::string v = Normalize(p);
    if (v != "economy" && v != "balanced" && v != "delivery") continue;
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  }
  return out;
}

int StatusRank(std::string_view status) {
  if (status == kStatusReady) return 4;
  if (status == kStatusConfigured) return 3;
  if (status == kStatusStale) return 2;
  if (status == kStatusFailed) return 1;
  return 0;
}

std::string CatalogFingerprint(const std::vector<Entry>& entries) {
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += '\x1f';
      out += items[i];
    }
    return out;
  };
  std::string lines;
  for (const Entry& e : entries) {
    lines += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}\n", e.Id, e.Kind, e.Status, e.AutoUse,
                         e.Description, e.RoutingGroup, join(e.Triggers), join(e.NegativeTriggers),
                         e.NeedsFreshData ? "true" : "false", e.Cost);
  }
  return base::Sha256Hex(lines).substr(0, 16);
}

}  // namespace detail

namespace {

bool HasSkillTools(const std::vector<tool::ContractEntry>& tools) {
  return std::any_of(tools.begin(), tools.end(), [](const tool::ContractEntry& t) {
    return t.Name == "run_skill" || t.Name == "read_skill" || t.Name == "read_only_skill";
  });
}

uint32_t Fnv1a32(std::string_view data) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

std::string StatusOfServer(const CatalogInputs& in, const std::string& name) {
  if (in.Disabled.contains(name)) return std::string(kStatusDisabled);
  if (auto f = in.Failures.find(name); f != in.Failures.end() && !f->second.empty())
    return std::string(kStatusFailed);
  if (in.Connected.contains(name)) return std::string(kStatusReady);
  if (in.CacheFresh && in.CachedTools) {
    auto fresh = in.CacheFresh->find(name);
    bool says_fresh = fresh != in.CacheFresh->end() && fresh->second;
    auto cached = in.CachedTools->find(name);
    if (!says_fresh && cached != in.CachedTools->end() && !cached->second.empty())
      return std::string(kStatusStale);
  }
  return std::string(kStatusConfigured);
}

bool VisibleToModel(const CachedTool& t) {
  return t.Visibility.empty() ||
         std::find(t.Visibility.begin(), t.Visibility.end(), "model") != t.Visibility.end();
}

}  // namespace

std::string NormalizeMcpName(std::string_view name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    if (base::IsAsciiAlnum(c) || c == '_' || c == '-') {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '_';
      in_run = true;
    }
  }
  size_t first = out.find_first_not_of('_');
  out = first == std::string::npos ? "" : out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.empty()) out = "unnamed";
  if (out != name) out += "_" + fmt::format("{:08x}", Fnv1a32(name)).substr(0, 6);
  return out;
}

std::string BridgedToolName(std::string_view server, std::string_view tool) {
  return "mcp__" + NormalizeMcpName(server) + "__" + NormalizeMcpName(tool);
}

std::vector<Entry> ToolEntries(const std::vector<tool::ContractEntry>& tools) {
  std::vector<Entry> out;
  for (const tool::ContractEntry& t : tools) {
    Entry e;
    e.Id = "tool:" + t.Name;
    e.Kind = kKindTool;
    e.Name = t.Name;
    e.ToolName = t.Name;
    e.Description = std::string(base::TrimSpace(t.Description));
    e.ReadOnly = t.ReadOnly;
    e.Status = kStatusReady;
    if (std::optional<tool::McpNameParts> parts = tool::SplitMcpName(t.Name)) {
      e.Id = "mcp-tool:" + parts->Server + "/" + parts->Tool;
      e.Kind = kKindMcpTool;
      e.Name = parts->Server + "/" + parts->Tool;
      e.Source = parts->Server;
      e.ConnectName = parts->Server;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Entry> SkillEntries(const std::vector<SkillInfo>& skills,
                                const std::vector<tool::ContractEntry>& tools) {
  const bool available = HasSkillTools(tools);
  std::vector<Entry> out;
  for (const SkillInfo& s : skills) {
    Entry e;
    e.Id = "skill:" + s.Name;
    e.Kind = kKindSkill;
    e.Name = s.Name;
    e.Description = s.Description;
    e.Source = s.Scope;
    e.ToolName = "run_skill";
    if (available) {
      e.Status = kStatusReady;
    } else {
      e.Status = kStatusConfigured;
      e.ConnectSource = "skills";
    }
    e.AutoUse = detail::NormalizeAutoUse(s.AutoUse);
    // A skill that names triggers wants to be used when they match; counted
    // before blank triggers are dropped.
    if (e.AutoUse.empty()) e.AutoUse = s.Triggers.empty() ? kAutoUseSuggest : kAutoUsePrefer;
    e.Cost = std::string(base::TrimSpace(s.Cost));
    e.RoutingGroup = std::string(base::TrimSpace(s.RoutingGroup));
    e.Triggers = detail::CleanList(s.Triggers);
    e.NegativeTriggers = detail::CleanList(s.NegativeTriggers);
    e.Requires = detail::CleanList(s.Requires);
    e.Profiles = detail::CleanList(s.Profiles);
    e.NeedsFreshData = s.NeedsFreshData;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Entry> SkillEntriesForCatalog(const std::vector<SkillInfo>& skills,
                                          const std::vector<tool::ContractEntry>& tools) {
  std::vector<Entry> out = SkillEntries(skills, tools);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].Requires = detail::CleanList(skills[i].Requires);
    out[i].Profiles = detail::NormalizeProfiles(skills[i].Profiles);
  }
  return out;
}

std::vector<Entry> McpServerEntries(const CatalogInputs& in) {
  std::vector<Entry> out;
  std::set<std::string, std::less<>> seen;
  for (const ServerDeclaration& decl : in.Servers) {
    std::string name(base::TrimSpace(decl.Name));
    if (name.empty() || !seen.insert(name).second) continue;
    const std::string status = StatusOfServer(in, name);
    const bool auto_start = decl.AutoStart.value_or(true);

    Entry server;
    server.Id = "mcp-server:" + name;
    server.Kind = kKindMcpServer;
    server.Name = server.Source = server.ConnectName = name;
    server.Description = "MCP server " + name;
    server.Status = status;
    server.ConnectSource = "mcp";
    server.AutoStart = auto_start;
    if (auto f = in.Failures.find(name); f != in.Failures.end()) server.FailureReason = f->second;
    out.push_back(server);

    const std::string prefix = "mcp__" + NormalizeMcpName(name) + "__";
    const bool registered = std::any_of(in.Tools.begin(), in.Tools.end(),
                                        [&](const auto& t) { return t.Name.starts_with(prefix); });
    const std::vector<CachedTool>* list = nullptr;
    if (status == kStatusReady) {
      auto live = in.ProxyTools.find(name);
      // A connected server whose tools the registry holds is described by
      // the registry's own entries.
      if (!registered && live != in.ProxyTools.end() && !live->second.empty()) list = &live->second;
    } else if (in.CachedTools) {
      if (auto cached = in.CachedTools->find(name); cached != in.CachedTools->end())
        list = &cached->second;
    }
    if (list == nullptr) continue;
    for (const CachedTool& t : *list) {
      std::string tool_name(base::TrimSpace(t.Name));
      if (tool_name.empty() || !VisibleToModel(t)) continue;
      Entry e;
      e.Id = "mcp-tool:" + name + "/" + tool_name;
      e.Kind = kKindMcpTool;
      e.Name = name + "/" + tool_name;
      e.Description = std::string(base::TrimSpace(t.Description));
      e.Source = e.ConnectName = name;
      e.Status = status;
      e.ReadOnly = t.ReadOnly;
      e.Destructive = t.Destructive;
      e.ToolName = BridgedToolName(name, tool_name);
      e.ConnectSource = "mcp";
      e.AutoStart = auto_start;
      out.push_back(std::move(e));
    }
  }
  return out;
}

Catalog BuildCatalog(const CatalogInputs& in) {
  std::vector<Entry> all = ToolEntries(in.Tools);
  for (Entry& e : all) {
    if (e.Kind != kKindMcpTool) continue;
    if (in.Disabled.contains(e.Source)) {
      e.Status = kStatusDisabled;
    } else if (auto f = in.Failures.find(e.Source); f != in.Failures.end() && !f->second.empty()) {
      e.Status = kStatusFailed;
      e.FailureReason = f->second;
    }
  }
  for (Entry& e : SkillEntriesForCatalog(in.Skills, in.Tools)) all.push_back(std::move(e));
  for (Entry& e : McpServerEntries(in)) all.push_back(std::move(e));

  // The first source of an id stays unless a later one is strictly more
  // usable, so a ready registry tool wins over the same tool from a cache.
  Catalog catalog;
  std::map<std::string, size_t, std::less<>> index;
  for (Entry& e : all) {
    auto [it, added] = index.try_emplace(e.Id, catalog.Entries.size());
    if (added) {
      catalog.Entries.push_back(std::move(e));
    } else if (detail::StatusRank(e.Status) >
               detail::StatusRank(catalog.Entries[it->second].Status)) {
      catalog.Entries[it->second] = std::move(e);
    }
  }
  std::stable_sort(catalog.Entries.begin(), catalog.Entries.end(),
                   [](const Entry& a, const Entry& b) {
                     if (a.Kind != b.Kind) return a.Kind < b.Kind;
                     return a.Id < b.Id;
                   });
  catalog.Fingerprint = detail::CatalogFingerprint(catalog.Entries);
  return catalog;
}

std::optional<Entry> Catalog::Lookup(std::string_view id) const {
  std::string_view want = base::TrimSpace(id);
  for (const Entry& e : Entries)
    if (e.Id == want) return e;
  return std::nullopt;
}

std::pair<bool, std::vector<std::string>> Catalog::RequiresReady(
    const std::vector<std::string>& ids) const {
  std::vector<std::string> missing;
  for (const std::string& raw : ids) {
    std::string id(base::TrimSpace(raw));
    if (id.empty()) continue;
    auto found =
        std::find_if(Entries.begin(), Entries.end(), [&](const Entry& e) { return e.Id == id; });
    if (found == Entries.end() || found->Status != kStatusReady) missing.push_back(std::move(id));
  }
  return {missing.empty(), std::move(missing)};
}

}  // namespace quillmar::capability
