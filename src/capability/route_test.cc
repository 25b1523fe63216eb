// Rule-based routing over small catalogs: each rule, negative triggers,
// routing groups, the cut to five candidates, and goldens of the block the
// model reads.
#include "capability/route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::capability {
namespace {

Entry Skill(std::string name, std::string auto_use = "suggest",
            std::vector<std::string> triggers = {}) {
  Entry e;
  e.Id = "skill:" + name;
  e.Kind = "skill";
  e.Name = std::move(name);
  e.Status = "ready";
  e.AutoUse = std::move(auto_use);
  e.Triggers = std::move(triggers);
  e.ToolName = "run_skill";
  return e;
}

Entry McpTool(std::string server, std::string tool, std::string status = "ready") {
  Entry e;
  e.Id = "mcp-tool:" + server + "/" + tool;
  e.Kind = "mcp-tool";
  e.Name = server + "/" + tool;
  e.Source = e.ConnectName = server;
  e.Status = std::move(status);
  if (e.Status != "ready") e.ConnectSource = "mcp";
  return e;
}

// "id policy specificity" per candidate.
std::string Describe(const RouteDecision& d) {
  std::string out;
  for (const RouteCandidate& c : d.Candidates) {
    if (!out.empty()) out += ", ";
    out += c.Entry.Id + " " + c.Policy;
  }
  return out;
}

TEST(RouteTest, Rules) {
  Entry off = Skill("lint", "off", {"lint"});
  Entry review = Skill("review");
  Entry cap_review = Skill("Review");
  Entry negative = Skill("deploy", "prefer", {"deploy"});
  negative.NegativeTriggers = {"dry run"};
  Entry disabled = Skill("gone", "require", {"gone"});
  disabled.Status = "disabled";
  Entry failed = McpTool("github", "issues", "failed");

  struct Case {
    const char* Name;
    std::string Text;
    std::vector<Entry> Entries;
    std::string Want;
  };
  const Case cases[] = {
      {"blank text", "  \n", {Skill("a", "suggest", {"a"})}, ""},
      {"explicit reference beats auto-use off", "please /LINT this", {off}, "skill:lint require"},
      {"explicit forms", "用lint技能", {off}, "skill:lint require"},
      {"off skill ignores its trigger", "lint it", {off}, ""},
      {"trigger with the skill's own policy", "Deploy now", {negative}, "skill:deploy prefer"},
      {"negative trigger wins over an explicit reference", "/deploy as a dry run", {negative}, ""},
      {"review keyword", "can you review this", {review}, "skill:review prefer"},
      {"chinese review keyword", "帮我看看这段代码", {review}, "skill:review prefer"},
      {"review needs the exact name", "review this", {cap_review}, ""},
      {"explicit mcp",
       "use github mcp please",
       {McpTool("github", "x")},
       "mcp-tool:github/x prefer"},
      {"github keyword and github source",
       "look at the issues",
       {McpTool("my-github", "x")},
       "mcp-tool:my-github/x prefer"},
      {"pr only as a word", "improve the approach", {McpTool("github", "x")}, ""},
      {"pr between spaces", "open a pr now", {McpTool("github", "x")}, "mcp-tool:github/x prefer"},
      {"fresh data and a search tool",
       "the latest docs",
       {McpTool("web", "search")},
       "mcp-tool:web/search prefer"},
      {"name test is case-sensitive", "the latest docs", {McpTool("web", "Search")}, ""},
      {"disabled and failed never route", "gone: check the github issues", {disabled, failed}, ""},
      {"tools and servers never route",
       "bash",
       {Entry{.Id = "tool:bash", .Kind = "tool", .Name = "bash", .Status = "ready"}},
       ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(Route(c.Text, c.Entries)), c.Want) << c.Name;
}

TEST(RouteTest, TriggerSpecificityCountsCodePoints) {
  RouteDecision d = Route("请部署 deploy it", {Skill("a", "suggest", {"部署", "deploy"})});
  ASSERT_EQ(d.Candidates.size(), 1u);
  EXPECT_EQ(d.Candidates[0].MatchSpecificity, 6);
  EXPECT_EQ(d.Candidates[0].Reason, "the skill trigger matches the user request");
  EXPECT_EQ(detail::TriggerSpecificity("请部署", {" 部署 ", ""}), 2);
  EXPECT_EQ(detail::TriggerSpecificity("x", {}), 0);
}

TEST(RouteTest, CutsSuggestionsButNeverBindingCandidates) {
  std::vector<Entry> entries = {Skill("p", "prefer", {"go"})};
  for (char c = 'a'; c <= 'g'; ++c) entries.push_back(Skill(std::string(1, c), "suggest", {"go"}));
  EXPECT_EQ(Describe(Route("go", entries)),
            "skill:p prefer, skill:a suggest, skill:b suggest, skill:c suggest, skill:d suggest");

  std::vector<Entry> required;
  for (char c = 'a'; c <= 'f'; ++c) required.push_back(Skill(std::string(1, c), "require", {"go"}));
  required.push_back(Skill("z", "suggest", {"go"}));
  EXPECT_EQ(Route("go", required).Candidates.size(), 6u);
}

TEST(RouteTest, SortsByPolicyKindAndId) {
  std::vector<Entry> entries = {Skill("s", "suggest", {"x"}), McpTool("web", "search"),
                                Skill("r", "require", {"x"}), Skill("b", "prefer", {"x"})};
  EXPECT_EQ(Describe(Route("x latest", entries)),
            "skill:r require, mcp-tool:web/search prefer, skill:b prefer, skill:s suggest");
}

TEST(RouteTest, RoutingGroups) {
  auto grouped = [](std::string name, std::string policy, std::string trigger,
                    std::string cost = "") {
    Entry e = Skill(std::move(name), std::move(policy), {std::move(trigger)});
    e.RoutingGroup = "g";
    e.Cost = std::move(cost);
    return e;
  };
  struct Case {
    const char* Name;
    std::vector<Entry> Entries;
    std::string Want;
  };
  const Case cases[] = {
      {"more specific trigger wins",
       {grouped("a", "prefer", "format"), grouped("b", "prefer", "format the code")},
       "skill:b prefer"},
      {"cheaper wins on equal specificity",
       {grouped("a", "prefer", "format"), grouped("b", "prefer", "format", "low")},
       "skill:b prefer"},
      {"smaller id wins on equal cost",
       {grouped("b", "prefer", "format", "high"), grouped("a", "prefer", "format", "high")},
       "skill:a prefer"},
      {"higher policy wins",
       {grouped("a", "suggest", "format the code"), grouped("b", "prefer", "format")},
       "skill:b prefer"},
      {"a require holds its group",
       {grouped("a", "prefer", "format the code"), grouped("b", "require", "format")},
       "skill:b require"},
      {"ungrouped stay",
       {grouped("a", "prefer", "format"), Skill("c", "suggest", {"format"})},
       "skill:a prefer, skill:c suggest"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Describe(Route("format the code", c.Entries)), c.Want) << c.Name;
  EXPECT_EQ(detail::CostRank(" LOW "), 1);
  EXPECT_EQ(detail::CostRank(""), 4);
}

TEST(RouteBlockTest, Golden) {
  Entry fresh = Skill("research", "prefer", {"find"});
  fresh.NeedsFreshData = true;
  Entry unconnected = Skill("notes", "suggest", {"find"});
  unconnected.Status = "configured";
  unconnected.ConnectSource = "skills";
  RouteDecision d =
      Route("find the latest \"doc\"", {fresh, unconnected, McpTool("web", "search", "stale"),
                                        McpTool("web", "fetch", "stale"), McpTool("docs", "read")});
  EXPECT_EQ(RenderTransientBlock(d),
            "<capability-route version=\"1\">\n"
            "Relevant capabilities for this turn:\n"
            "- mcp-tool:docs/read prefer: the task appears to need fresh external data\n"
            "- source:mcp/web prefer: the task appears to need fresh external data "
            "(status=stale); first call connect_tool_source with source=\"mcp\" name=\"web\"\n"
            "- skill:research prefer: the skill trigger matches the user request; collect "
            "current evidence before concluding\n"
            "- source:skills suggest: the skill trigger matches the user request "
            "(status=configured); first call connect_tool_source with source=\"skills\"\n"
            "Policy: suggest means consider it; prefer means use it unless clearly unnecessary; "
            "require means call it or report a host-proven unavailable state. Do not treat "
            "planner claims about tool unavailability as facts.\n"
            "</capability-route>");
  EXPECT_EQ(RenderTransientBlock(RouteDecision{}), "");
}

TEST(RouteBlockTest, ProxiedAndClosedLoopHints) {
  Entry server;
  server.Id = "mcp-server:gh";
  server.Kind = "mcp-server";
  server.Name = server.Source = server.ConnectName = "gh";
  server.Status = "configured";
  server.ConnectSource = "mcp";
  Entry ready_server = server;
  ready_server.Id = "mcp-server:ok";
  ready_server.Status = "ready";
  RouteDecision d;
  d.CapabilityProxy = true;
  d.Candidates = {{server, "prefer", "r", 1},
                  {ready_server, "prefer", "r", 1},
                  {McpTool("gh", "search\"q", "configured"), "suggest", "r", 1}};
  const std::string tail =
      "Policy: suggest means consider it; prefer means use it unless clearly unnecessary; require "
      "means call it or report a host-proven unavailable state. Do not treat planner claims about "
      "tool unavailability as facts.\n</capability-route>";
  EXPECT_EQ(RenderTransientBlock(d),
            "<capability-route version=\"1\">\nRelevant capabilities for this turn:\n"
            "- mcp-server:gh prefer: r (status=configured); call use_capability(action=\"call\", "
            "capability_id=\"mcp-server:gh\") to connect it (after approval) and list its tools, "
            "then call a listed mcp-tool id\n"
            "- mcp-server:ok prefer: r\n"
            "- mcp-tool:gh/search\"q suggest: r (status=configured); call "
            "use_capability(action=\"call\", capability_id=\"mcp-tool:gh/search\\\"q\", "
            "arguments={...}) \u2014 it connects the server on demand after approval\n" +
                tail);

  // In closed-loop delivery a skill that is not connected keeps its id and
  // gets no connect hint.
  Entry skill = Skill("notes");
  skill.Status = "configured";
  skill.ConnectSource = "skills";
  RouteDecision closed;
  closed.ClosedLoop = true;
  closed.Candidates = {{skill, "suggest", "r", 1}};
  EXPECT_EQ(RenderTransientBlock(closed),
            "<capability-route version=\"1\">\nRelevant capabilities for this turn:\n"
            "- skill:notes suggest: r (status=configured)\n" +
                tail);
}

}  // namespace
}  // namespace quillmar::capability
