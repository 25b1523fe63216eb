// The catalog from its plain inputs: registry tools that are bridged MCP
// tools, skills and their routing fields, MCP servers by status with their
// cached or live tool lists, the merge of one id from several sources, the
// fingerprint and the readiness check.
#include "capability/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"
#include "capability/cached_tools.h"

namespace quillmar::capability {
namespace {

tool::ContractEntry T(std::string name, std::string description = "", bool read_only = false) {
  return {std::move(name), std::move(description), read_only, "{}"};
}

// "id status" per entry, in catalog order.
std::string Describe(const Catalog& catalog) {
  std::string out;
  for (const Entry& e : catalog.Entries) {
    if (!out.empty()) out += ", ";
    out += e.Id + " " + e.Status;
  }
  return out;
}

TEST(CatalogTest, RegistryToolsAndBridgedMcpTools) {
  CatalogInputs in;
  in.Tools = {T("read_file", "  Reads a file. ", true), T("mcp__gh__search_issues", "Search"),
              T("mcp__off__x"), T("mcp__bad__y"), T("mcp____z")};
  in.Disabled = {"off"};
  in.Failures = {{"bad", "exit 1"}};
  Catalog catalog = BuildCatalog(in);
  EXPECT_EQ(Describe(catalog),
            "mcp-tool:bad/y failed, mcp-tool:gh/search_issues ready, mcp-tool:off/x disabled, "
            "tool:mcp____z ready, tool:read_file ready");
  Entry gh = *catalog.Lookup(" mcp-tool:gh/search_issues ");
  EXPECT_EQ(gh.Kind, "mcp-tool");
  EXPECT_EQ(gh.Name, "gh/search_issues");
  EXPECT_EQ(gh.Source, "gh");
  EXPECT_EQ(gh.ConnectName, "gh");
  EXPECT_EQ(gh.ToolName, "mcp__gh__search_issues");
  EXPECT_EQ(gh.ConnectSource, "");
  EXPECT_EQ(catalog.Lookup("mcp-tool:bad/y")->FailureReason, "exit 1");
  Entry read = *catalog.Lookup("tool:read_file");
  EXPECT_EQ(read.Description, "Reads a file.");
  EXPECT_TRUE(read.ReadOnly);
  EXPECT_FALSE(catalog.Lookup("tool:nope"));
}

TEST(CatalogTest, SkillEntries) {
  SkillInfo triggered{.Name = "deploy",
                      .Description = " Ships ",
                      .Scope = "project",
                      .Triggers = {" ship it ", "", "ship it"},
                      .RoutingGroup = " g ",
                      .Cost = " low ",
                      .Requires = {" tool:bash ", "tool:bash"},
                      .Profiles = {" Delivery", "turbo", "delivery", "ECONOMY"}};
  SkillInfo plain{.Name = "notes"};
  SkillInfo blank_trigger{.Name = "blank", .Triggers = {"  "}};
  SkillInfo required{.Name = "audit", .AutoUse = "Require "};
  SkillInfo unknown{.Name = "odd", .AutoUse = "always"};
  SkillInfo off{.Name = "quiet", .Triggers = {"x"}, .AutoUse = "OFF"};
  const std::vector<SkillInfo> skills = {triggered, plain, blank_trigger, required, unknown, off};

  struct Case {
    std::string Name;
    std::string AutoUse;
  };
  const Case want[] = {{"deploy", "prefer"}, {"notes", "suggest"}, {"blank", "prefer"},
                       {"audit", "require"}, {"odd", "suggest"},   {"quiet", "off"}};
  std::vector<Entry> entries = SkillEntriesForCatalog(skills, {T("run_skill")});
  ASSERT_EQ(entries.size(), 6u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Id, "skill:" + want[i].Name);
    EXPECT_EQ(entries[i].AutoUse, want[i].AutoUse) << want[i].Name;
    EXPECT_EQ(entries[i].Status, "ready");
    EXPECT_EQ(entries[i].ToolName, "run_skill");
  }
  const Entry& deploy = entries[0];
  EXPECT_EQ(deploy.Description, " Ships ") << "a skill's description is kept as written";
  EXPECT_EQ(deploy.Source, "project");
  EXPECT_EQ(deploy.Triggers, std::vector<std::string>{"ship it"});
  EXPECT_EQ(deploy.RoutingGroup, "g");
  EXPECT_EQ(deploy.Cost, "low");
  EXPECT_EQ(deploy.Requires, std::vector<std::string>{"tool:bash"});
  EXPECT_EQ(deploy.Profiles, (std::vector<std::string>{"delivery", "economy"}));
  EXPECT_EQ(SkillEntries(skills, {})[0].Profiles,
            (std::vector<std::string>{"Delivery", "turbo", "delivery", "ECONOMY"}));

  // Without a skill tool in the registry every skill needs connecting.
  for (const Entry& e : SkillEntries(skills, {T("bash")})) {
    EXPECT_EQ(e.Status, "configured");
    EXPECT_EQ(e.ConnectSource, "skills");
  }
}

TEST(CatalogTest, McpServersByStatus) {
  const std::vector<CachedTool> cached = {
      {.Name = " search ", .Description = " finds "},
      {.Name = "hidden", .Visibility = {"app"}},
      {.Name = "shown", .ReadOnly = true, .Destructive = true, .Visibility = {"app", "model"}},
      {.Name = "  "}};
  CatalogInputs in;
  in.Tools = {T("mcp__live__a")};
  in.Servers = {{"live"},  {" stale "}, {"fresh", false}, {"down"}, {"off"}, {"proxied"},
                {"stale"}, {""},        {"empty"}};
  in.Connected = {"live", "proxied", "down"};
  in.Failures = {{"down", "boom"}, {"empty", ""}};
  in.Disabled = {"off"};
  in.CachedTools = ServerTools{{"stale", cached}, {"fresh", cached}, {"live", cached}};
  in.CacheFresh = std::map<std::string, bool, std::less<>>{{"fresh", true}};
  in.ProxyTools = {{"proxied", {{.Name = "run"}}}, {"live", {{.Name = "b"}}}};
  Catalog catalog = BuildCatalog(in);
  EXPECT_EQ(Describe(catalog),
            "mcp-server:down failed, mcp-server:empty configured, mcp-server:fresh configured, "
            "mcp-server:live ready, mcp-server:off disabled, mcp-server:proxied ready, "
            "mcp-server:stale stale, "
            "mcp-tool:fresh/search configured, mcp-tool:fresh/shown configured, "
            "mcp-tool:live/a ready, mcp-tool:proxied/run ready, "
            "mcp-tool:stale/search stale, mcp-tool:stale/shown stale");

  Entry stale = *catalog.Lookup("mcp-tool:stale/search");
  EXPECT_EQ(stale.Description, "finds");
  EXPECT_EQ(stale.ConnectSource, "mcp");
  EXPECT_EQ(stale.ConnectName, "stale");
  EXPECT_EQ(stale.ToolName, "mcp__stale__search");
  EXPECT_TRUE(stale.AutoStart);
  EXPECT_FALSE(catalog.Lookup("mcp-tool:fresh/shown")->AutoStart);
  EXPECT_TRUE(catalog.Lookup("mcp-tool:fresh/shown")->Destructive);
  Entry server = *catalog.Lookup("mcp-server:down");
  EXPECT_EQ(server.FailureReason, "boom");
  EXPECT_EQ(server.Description, "MCP server down");
  EXPECT_EQ(server.ConnectSource, "mcp");
  EXPECT_EQ(catalog.Lookup("mcp-tool:proxied/run")->ToolName, "mcp__proxied__run");
}

TEST(CatalogTest, StaleNeedsBothCachesPresent) {
  CatalogInputs in;
  in.Servers = {{"s"}};
  in.CachedTools = ServerTools{{"s", {{.Name = "t"}}}};
  EXPECT_EQ(Describe(BuildCatalog(in)), "mcp-server:s configured, mcp-tool:s/t configured")
      << "no freshness map: nothing is known to be stale";
  in.CacheFresh.emplace();
  EXPECT_EQ(Describe(BuildCatalog(in)), "mcp-server:s stale, mcp-tool:s/t stale");
}

TEST(CatalogTest, ReadyRegistryToolWinsOverCachedCopy) {
  CatalogInputs in;
  in.Tools = {T("mcp__gh__search")};
  in.Servers = {{"gh"}};
  in.CachedTools = ServerTools{{"gh", {{.Name = "search"}}}};
  in.CacheFresh.emplace();
  Catalog catalog = BuildCatalog(in);
  EXPECT_EQ(Describe(catalog), "mcp-server:gh stale, mcp-tool:gh/search ready");
  EXPECT_EQ(catalog.Lookup("mcp-tool:gh/search")->ConnectSource, "");
}

TEST(CatalogTest, FingerprintFollowsWhatRoutingReads) {
  EXPECT_EQ(BuildCatalog({}).Fingerprint, base::Sha256Hex("").substr(0, 16));

  CatalogInputs in;
  in.Skills = {{.Name = "a", .Description = "d", .Triggers = {"x", "y"}, .Cost = "low"}};
  in.Tools = {T("run_skill")};
  const std::string base_print = BuildCatalog(in).Fingerprint;
  EXPECT_EQ(base_print, base::Sha256Hex("skill:a|skill|ready|prefer|d||x\x1fy||false|low\n"
                                        "tool:run_skill|tool|ready||||||false|\n")
                            .substr(0, 16));
  CatalogInputs changed = in;
  changed.Skills[0].NegativeTriggers = {"z"};
  EXPECT_NE(BuildCatalog(changed).Fingerprint, base_print);
  changed = in;
  changed.Tools[0].ReadOnly = true;  // routing does not read it
  EXPECT_EQ(BuildCatalog(changed).Fingerprint, base_print);
}

TEST(CatalogTest, RequiresReady) {
  CatalogInputs in;
  in.Tools = {T("bash")};
  in.Skills = {{.Name = "A"}};
  Catalog catalog = BuildCatalog(in);
  auto [ready, missing] = catalog.RequiresReady({"  skill:A ", "", "tool:bash", "skill:A", "x"});
  EXPECT_FALSE(ready);
  EXPECT_EQ(missing, (std::vector<std::string>{"skill:A", "skill:A", "x"}));
  EXPECT_TRUE(catalog.RequiresReady({"tool:bash", " "}).first);
}

TEST(CatalogTest, McpNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"github", "github"}, {"my-server_2", "my-server_2"}, {"my server", "my_server_"},
      {"__a..b__", "a_b_"}, {"文档", "unnamed_"},           {"", "unnamed_"},
  };
  for (const auto& [in, prefix] : cases) {
    std::string got = NormalizeMcpName(in);
    EXPECT_TRUE(got.starts_with(prefix)) << in << " -> " << got;
    // A changed name carries 6 hex digits of its original's hash, so two
    // names that clean up alike stay apart.
    EXPECT_EQ(got.size(), in == prefix ? prefix.size() : prefix.size() + 6) << in;
  }
  EXPECT_NE(NormalizeMcpName("a b"), NormalizeMcpName("a.b"));
  EXPECT_EQ(BridgedToolName("gh", "search"), "mcp__gh__search");
}

class FakeCache : public SchemaCacheReader {
 public:
  std::optional<AnyKey> LoadAny(std::string_view server, std::string_view key) const override {
    if (server == "old") return AnyKey{std::vector<CachedTool>{{.Name = "t"}}, key == "k-now"};
    if (server == "empty") return AnyKey{{}, true};
    return std::nullopt;
  }
  std::optional<std::vector<CachedTool>> LoadForProfile(std::string_view profile,
                                                        const ServerSpec& spec) const override {
    if (spec.Name == "old" && profile == kHostProfileInteractive)
      return std::vector<CachedTool>{{.Name = "p"}};
    return std::nullopt;
  }
};

TEST(CatalogTest, CachedToolListsByProfile) {
  FakeCache cache;
  const std::vector<ServerSpec> specs = {
      {"old", "k-then"}, {"empty", "k"}, {" ", "k"}, {"none", "k"}};
  for (std::string_view profile : {"", "core-v1", "CORE-V1", "whatever"}) {
    CachedToolLists lists = LoadCachedToolsForSpecs(specs, profile, cache);
    EXPECT_EQ(lists.Tools.size(), 1u) << profile;
    EXPECT_EQ(lists.Tools["old"], (std::vector<CachedTool>{{.Name = "t"}})) << profile;
    EXPECT_FALSE(lists.Fresh["old"]) << profile;
  }
  CachedToolLists lists = LoadCachedToolsForSpecs(specs, kHostProfileInteractive, cache);
  EXPECT_EQ(lists.Tools["old"], (std::vector<CachedTool>{{.Name = "p"}}));
  EXPECT_TRUE(lists.Fresh["old"]);
  EXPECT_TRUE(LoadCachedToolsForSpecs(specs, kHostProfileDesktopApps, cache).Tools.empty());
}

}  // namespace
}  // namespace quillmar::capability
