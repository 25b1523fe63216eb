// The audit counters: each recording operation's effect, the names and
// amounts that count nothing, snapshots that share nothing with the live
// audit, and the JSON form the run metrics nest.
#include "capability/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace quillmar::capability {
namespace {

TEST(AuditTest, RoutingGateAndProxyCounters) {
  Audit audit;
  audit.RecordRoute(true, true);
  audit.RecordRoute(true, false);
  audit.RecordRoute(false, false);
  RouteDecision d;
  d.Candidates = {
      {{}, "require", "", 0}, {{}, "prefer", "", 0}, {{}, "suggest", "", 0}, {{}, "other", "", 0}};
  audit.RecordDecision(d);
  audit.RecordDecline();
  audit.RecordGate(true, true, true);
  audit.RecordGate(false, true, false);
  audit.RecordGate(false, false, true);  // recovered alone counts nothing
  audit.RecordGateRecovery(true, false);
  audit.RecordSkill(true, false);
  audit.RecordSkill(false, true);
  audit.RecordMcpProxy(true, true, true);
  audit.RecordMcpProxy(false, true, false);
  audit.RecordReviewBlock(true);
  audit.RecordReviewBlock(false);
  audit.RecordReviewBlock(false);
  audit.RecordRouterUsage(100, 20, 35, 0.25);
  audit.RecordRouterUsage(1, 2, 3, 0.5);

  AuditCounters got = audit.Snapshot();
  AuditCounters want;
  want.Routes = 3;
  want.SemanticRoutes = 2;
  want.SemanticFallbacks = 1;
  want.RoutedCandidates = 4;
  want.RoutedRequire = want.RoutedPrefer = want.RoutedSuggest = 1;
  want.Declines = 1;
  want.RequireMissing = 1;
  want.RequireRecovered = 2;
  want.PreferMissing = 2;
  want.PreferRecovered = 1;
  want.SkillInvocations = 2;
  want.SkillFailures = want.SkillUnavailable = 1;
  want.McpInspect = 1;
  want.McpCall = 2;
  want.McpCallFailures = 1;
  want.SecurityReviewBlocks = 1;
  want.ReviewBlocks = 2;
  want.RouterPromptTokens = 101;
  want.RouterCompletionTokens = 22;
  want.RouterLatencyMs = 38;
  want.RouterCost = 0.75;
  EXPECT_EQ(got, want);
}

TEST(AuditTest, ToolSideCounters) {
  Audit audit;
  audit.RecordCapabilityDiscovery("list", 3, 300, false);
  audit.RecordCapabilityDiscovery("search", 1, 10, true);
  audit.RecordCapabilityDiscovery("inspect", 1, 5, false);
  audit.RecordCapabilityDiscovery("browse", 2, 20, true);  // results count all the same
  audit.RecordArgumentValidation(true, false, true);
  audit.RecordArgumentValidation(false, true, false);
  audit.RecordRemoteDispatch();
  audit.RecordMcpList("remote", "connect", 10, 4, 400);
  audit.RecordMcpList("disk_cache", "connect", 1, 4, 400);
  audit.RecordMcpList("shared_host", "", 2, 1, 10);
  audit.RecordMcpList("elsewhere", "inspect", 3, 0, 0);
  for (const char* kind :
       {"repeat_failure", "repeat_clarification", "soft_budget", "blocked", "blocked", "unknown"})
    audit.RecordLoopGuard(kind);
  audit.RecordToolExecution(true, true, 5, 50, 1000, 800);
  audit.RecordToolExecution(false, false, 1, 10, 10, 10);
  for (const char* phase : {"provider", "tool", "subagent", "user", "compact", "review", "idle"})
    audit.RecordPhaseMs(phase, 7);
  audit.RecordPhaseMs("provider", 0);
  audit.RecordPhaseMs("provider", -5);

  AuditCounters got = audit.Snapshot();
  EXPECT_EQ(got.Discovery, (DiscoveryAudit{1, 1, 1, 7, 335, 2}));
  EXPECT_EQ(got.Arguments, (ArgumentAudit{2, 1, 1, 2}));
  EXPECT_EQ(got.McpLists, (McpListAudit{1, 1, 1, 16, 9, 810, {{"connect", 2}, {"inspect", 1}}}));
  EXPECT_EQ(got.LoopGuard, (LoopGuardAudit{1, 1, 1, 2}));
  EXPECT_EQ(got.ToolExec, (ToolExecAudit{2, 1, 1, 6, 60, 1010, 810}));
  EXPECT_EQ(got.Phases, (PhaseAudit{7, 7, 7, 7, 7, 7}));
}

TEST(AuditTest, SnapshotsShareNothing) {
  Audit audit;
  audit.RecordMcpList("remote", "connect", 1, 1, 1);
  AuditCounters before = audit.Snapshot();
  audit.RecordMcpList("remote", "connect", 1, 1, 1);
  audit.RecordMcpList("remote", "list_changed", 1, 1, 1);
  EXPECT_EQ(before.McpLists.Triggers, (std::map<std::string, int64_t>{{"connect", 1}}));
  EXPECT_EQ(before.McpLists.Remote, 1);
  EXPECT_EQ(SnapshotOf(nullptr), AuditCounters{});
  EXPECT_EQ(SnapshotOf(&audit).McpLists.Remote, 3);
}

TEST(AuditTest, RecordsFromManyTasks) {
  Audit audit;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        audit.RecordToolExecution(true, true, 1, 1, 1, 1);
        audit.RecordMcpList("remote", "connect", 1, 1, 1);
        (void)audit.Snapshot();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  AuditCounters got = audit.Snapshot();
  EXPECT_EQ(got.ToolExec.Calls, 1000);
  EXPECT_EQ(got.McpLists.Triggers.at("connect"), 1000);
}

TEST(AuditTest, JsonGolden) {
  auto json = [](const auto& record) {
    base::JsonWriter w;
    WriteJson(w, record);
    base::Result<std::string> text = w.Finish();
    return text ? *text : text.error().Message();
  };
  EXPECT_EQ(json(McpListAudit{}),
            R"({"SharedHost":0,"DiskCache":0,"Remote":0,"DurationMs":0,"ToolCount":0,)"
            R"("SchemaBytes":0})");
  EXPECT_EQ(json(McpListAudit{.Remote = 1, .Triggers = {{"connect", 2}}}),
            R"({"SharedHost":0,"DiskCache":0,"Remote":1,"DurationMs":0,"ToolCount":0,)"
            R"("SchemaBytes":0,"triggers":{"connect":2}})");
  EXPECT_EQ(json(DiscoveryAudit{1, 2, 3, 4, 5, 6}),
            R"({"Lists":1,"Searches":2,"Inspects":3,"ResultCount":4,"ResultBytes":5,)"
            R"("NetworkCalls":6})");
  EXPECT_EQ(json(ArgumentAudit{1, 2, 3, 4}),
            R"({"Validations":1,"Fail":2,"Skip":3,"RemoteDispatch":4})");
  EXPECT_EQ(json(LoopGuardAudit{1, 2, 3, 4}),
            R"({"RepeatFailures":1,"RepeatClarifications":2,"SoftBudgetNudges":3,)"
            R"("BlockedCalls":4})");
  EXPECT_EQ(json(ToolExecAudit{1, 2, 3, 4, 5, 6, 7}),
            R"({"Calls":1,"ReadOnly":2,"Parallel":3,"QueueMs":4,"ExecMs":5,"RawBytes":6,)"
            R"("VisibleBytes":7})");
  EXPECT_EQ(json(PhaseAudit{1, 2, 3, 4, 5, 6}),
            R"({"ProviderWaitMs":1,"ToolExecMs":2,"SubagentWaitMs":3,"UserWaitMs":4,)"
            R"("CompactMs":5,"ReviewMs":6})");
}

}  // namespace
}  // namespace quillmar::capability
