// The capability catalog: one list of everything the model could use in a
// turn (registry tools, skills, declared MCP servers and their tools), each
// with a status that says whether it can be called now. Routing and the
// semantic router choose from it; the final gate checks against its ids.
// Everything here is a pure function of its inputs: the session controller
// builds a fresh catalog for every user turn, the capability proxy builds
// one on demand, and the skill store asks RequiresReady.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool/registry.h"

namespace quillmar::capability {

// Text types, as they appear in ids, blocks and ledgers.
using Kind = std::string;
using Status = std::string;
using AutoUse = std::string;

inline constexpr std::string_view kKindTool = "tool";
inline constexpr std::string_view kKindSkill = "skill";
inline constexpr std::string_view kKindMcpTool = "mcp-tool";
inline constexpr std::string_view kKindMcpServer = "mcp-server";

inline constexpr std::string_view kStatusReady = "ready";            // callable now
inline constexpr std::string_view kStatusConfigured = "configured";  // declared, needs connecting
// Known only from a tool cache made for another server configuration.
inline constexpr std::string_view kStatusStale = "stale";
inline constexpr std::string_view kStatusFailed = "failed";  // start failed
inline constexpr std::string_view kStatusDisabled = "disabled";

inline constexpr std::string_view kAutoUseRequire = "require";
inline constexpr std::string_view kAutoUsePrefer = "prefer";
inline constexpr std::string_view kAutoUseSuggest = "suggest";
inline constexpr std::string_view kAutoUseOff = "off";

// One capability.
struct Entry {
  // "tool:" + name, "skill:" + name, "mcp-server:" + server or
  // "mcp-tool:" + server + "/" + tool.
  std::string Id;
  capability::Kind Kind;
  std::string Name;  // server + "/" + tool for an MCP tool
  std::string Description;
  std::string Source;  // a skill's scope; the server of MCP entries; empty for a tool
  capability::Status Status;
  bool ReadOnly = false;
  bool Destructive = false;     // an MCP tool that says so
  std::string Cost;             // a skill's cost hint: "low", "medium", "high"
  capability::AutoUse AutoUse;  // skills only
  std::string RoutingGroup;     // skills of one group compete for one place in a route
  std::vector<std::string> Triggers;
  std::vector<std::string> NegativeTriggers;  // keep a skill out of a route
  bool NeedsFreshData = false;
  // What the model calls: the registered name, "run_skill", or the bridged
  // name of a cached or proxied MCP tool; empty for an MCP server.
  std::string ToolName;
  // What must be connected first: "skills", "mcp" or nothing.
  std::string ConnectSource;
  std::string ConnectName;            // the server of MCP entries
  std::vector<std::string> Requires;  // capability ids a skill requires
  std::vector<std::string> Profiles;  // "economy", "balanced", "delivery"
  bool AutoStart = false;             // MCP entries: the declaration's setting
  std::string FailureReason;          // the server's start failure

  bool operator==(const Entry&) const = default;
};

// A catalog is a value: rebuilt, never edited.
struct Catalog {
  std::vector<Entry> Entries;  // by Kind, then Id (byte order); ids unique
  std::string Fingerprint;     // 16 hex digits over what routing reads

  // The entry with the trimmed id; the first in catalog order wins.
  std::optional<Entry> Lookup(std::string_view id) const;
  // Whether every id (trimmed; empty ones skipped) names a ready entry, and
  // the trimmed ids that do not, in input order, repeats kept.
  std::pair<bool, std::vector<std::string>> RequiresReady(
      const std::vector<std::string>& ids) const;
};

// The fields of a skill that the catalog reads.
struct SkillInfo {
  std::string Name;
  std::string Description;
  std::string Scope;  // becomes the entry's Source
  std::vector<std::string> Triggers;
  std::vector<std::string> NegativeTriggers;
  std::string AutoUse;  // free text
  std::string RoutingGroup;
  bool NeedsFreshData = false;
  std::string Cost;
  std::vector<std::string> Requires;
  std::vector<std::string> Profiles;
};

// A declared MCP server.
struct ServerDeclaration {
  std::string Name;
  std::optional<bool> AutoStart;  // unset means true
};

// One MCP tool as a server's cached or live tool list describes it.
struct CachedTool {
  std::string Name;
  std::string Description;
  bool ReadOnly = false;
  bool Destructive = false;
  std::vector<std::string> Visibility;  // audiences; empty means all

  bool operator==(const CachedTool&) const = default;
};

using ServerTools = std::map<std::string, std::vector<CachedTool>>;

// Everything a catalog is built from. An absent set or map answers every
// question with no; for the two caches absence is kept apart from emptiness.
struct CatalogInputs {
  std::vector<tool::ContractEntry> Tools;  // the registry, in its order
  std::vector<SkillInfo> Skills;           // the skill store, in its order
  std::vector<ServerDeclaration> Servers;  // in declaration order
  std::set<std::string, std::less<>> Connected;
  std::map<std::string, std::string, std::less<>> Failures;  // server to start failure
  std::set<std::string, std::less<>> Disabled;
  std::optional<ServerTools> CachedTools;  // as LoadCachedToolsForSpecs gives them
  std::optional<std::map<std::string, bool, std::less<>>> CacheFresh;
  ServerTools ProxyTools;  // live lists of servers the capability proxy connected
};

// The merged, sorted and fingerprinted catalog.
Catalog BuildCatalog(const CatalogInputs& inputs);

// One ready entry per registry tool; bridged MCP tool names become MCP tool
// entries.
std::vector<Entry> ToolEntries(const std::vector<tool::ContractEntry>& tools);
// One entry per skill, ready when the registry holds a skill tool.
std::vector<Entry> SkillEntries(const std::vector<SkillInfo>& skills,
                                const std::vector<tool::ContractEntry>& tools);
// SkillEntries with Requires and Profiles normalised.
std::vector<Entry> SkillEntriesForCatalog(const std::vector<SkillInfo>& skills,
                                          const std::vector<tool::ContractEntry>& tools);
// The server entries of the declared servers and the tool entries their
// cached or live lists give.
std::vector<Entry> McpServerEntries(const CatalogInputs& inputs);

// "mcp__" + NormalizeMcpName(server) + "__" + NormalizeMcpName(tool): the
// name under which the MCP bridge registers a server's tool.
std::string BridgedToolName(std::string_view server, std::string_view tool);
// Runs of characters other than ASCII letters, digits, "_" and "-" become
// one "_", "_" is trimmed from both ends ("unnamed" when nothing is left),
// and a changed name gets "_" and 6 hex digits of the original's FNV-1a hash.
std::string NormalizeMcpName(std::string_view name);

namespace detail {
// Trimmed and lower-cased.
std::string Normalize(std::string_view text);
// Trimmed items without empty ones and exact repeats, in order.
std::vector<std::string> CleanList(const std::vector<std::string>& items);
// "require", "prefer", "suggest" or "off"; empty for anything else.
std::string NormalizeAutoUse(std::string_view value);
// Only "economy", "balanced" and "delivery", lower-cased, once each.
std::vector<std::string> NormalizeProfiles(const std::vector<std::string>& profiles);
int StatusRank(std::string_view status);
std::string CatalogFingerprint(const std::vector<Entry>& entries);
}  // namespace detail

}  // namespace quillmar::capability
