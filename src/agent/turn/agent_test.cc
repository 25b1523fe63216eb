#include "agent/turn/agent.h"

#include <gtest/gtest.h>

#include "agent/turn/agent_test_util.h"
#include "agent/turn/call_context.h"
#include "planmode/policy.h"

namespace quillmar::agent::turn {
namespace {

using testing::FuncTool;
using testing::Harness;

TEST(AgentOptionsTest, NewNormalisesOptions) {
  struct Case {
    std::string Name;
    Options Options;
    std::function<void(const AgentConfig&)> Check;
  };
  const Case cases[] = {
      {"zero ratios and keeps take their defaults", Options{},
       [](const AgentConfig& c) {
         EXPECT_EQ(c.CompactRatio, 0.8);
         EXPECT_EQ(c.RecentKeep, 2);
         EXPECT_EQ(c.MaxSubagentDepth, 2);
         EXPECT_EQ(c.ReasoningByteLimit, 8388608);
         EXPECT_EQ(c.UsageSource, "executor");
         EXPECT_EQ(c.MaxStepsKey, "max_steps");
         EXPECT_TRUE(c.WriteAccessExpandable);
       }},
      {"negative depth limit becomes one", Options{.MaxSubagentDepth = -5},
       [](const AgentConfig& c) { EXPECT_EQ(c.MaxSubagentDepth, 1); }},
      {"explicit depth limit stays", Options{.MaxSubagentDepth = 4},
       [](const AgentConfig& c) { EXPECT_EQ(c.MaxSubagentDepth, 4); }},
      {"negative depth is the top level but cannot expand write access",
       Options{.SubagentDepth = -1},
       [](const AgentConfig& c) {
         EXPECT_EQ(c.SubagentDepth, 0);
         EXPECT_FALSE(c.WriteAccessExpandable);
       }},
      {"a negative reasoning limit stays", Options{.ReasoningByteLimit = -1},
       [](const AgentConfig& c) { EXPECT_EQ(c.ReasoningByteLimit, -1); }},
      {"texts are trimmed",
       Options{.MaxStepsKey = "  agent.max_steps ", .UsageSource = " planner ",
               .ModelRef = " m/x ", .ClassifierTaskText = "  keep me  "},
       [](const AgentConfig& c) {
         EXPECT_EQ(c.MaxStepsKey, "agent.max_steps");
         EXPECT_EQ(c.UsageSource, "planner");
         EXPECT_EQ(c.ModelRef, "m/x");
         EXPECT_EQ(c.ClassifierTaskText, "  keep me  ");
       }},
      {"negative budget axes become unlimited",
       Options{.TaskBudget = {.Cost = -1, .Wall = std::chrono::seconds(-3), .Tokens = -9}},
       [](const AgentConfig& c) { EXPECT_EQ(c.TaskBudget, TaskBudget{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Harness h({}, c.Options);
    c.Check(h.Agent->Config());
  }
}

// The only test of this binary that builds agents with legacy retention
// settings: the notice is process-wide.
TEST(AgentOptionsTest, LegacyRetentionNoticeIsShownOncePerProcess) {
  auto count = [](const Harness& h) {
    int n = 0;
    for (const event::Event& ev : h.Sink->OfKind(event::Kind::kNotice)) {
      if (ev.Detail.find("legacy retention fields") != std::string::npos) ++n;
    }
    return n;
  };
  Harness plain({}, Options{.RecentKeep = 2, .KeepPolicy = 3});
  Harness also_plain({}, Options{.KeepPolicy = 1});
  EXPECT_EQ(count(plain) + count(also_plain), 0);
  Harness first({}, Options{.RecentKeep = 3});
  Harness second({}, Options{.KeepPolicy = 2});
  EXPECT_EQ(count(first), 1);
  EXPECT_EQ(count(second), 0);
  EXPECT_EQ(first.Sink->OfKind(event::Kind::kNotice)[0].Level, event::Level::kWarn);
}

TEST(AgentTest, SetSessionStartsTheConversationOver) {
  Harness h({testing::Reply{.Chunks = {testing::Text("hi"), [] {
                                         transcript::Usage u;
                                         u.CacheHitTokens = 7;
                                         u.CacheMissTokens = 3;
                                         return transcript::UsageChunk(u);
                                       }()}}});
  ASSERT_TRUE(h.Agent->Run(base::Background(), "hello"));
  EXPECT_EQ(h.Agent->SessionCache(), std::make_pair(int64_t{7}, int64_t{3}));
  auto fresh = std::make_shared<session::Session>();
  h.Agent->SetSession(fresh);
  EXPECT_EQ(h.Agent->SessionCache(), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(h.Agent->Session(), fresh);
  EXPECT_EQ(h.Agent->LastUsage(), transcript::Usage{});
}

TEST(AgentTest, AbsentServicesStayAbsent) {
  Harness h({});
  h.Agent->SetGate(nullptr);
  EXPECT_EQ(h.Agent->GateSnapshot(), nullptr);
  h.Agent->SetSink(nullptr);
  ASSERT_NE(h.Agent->Sink(), nullptr);  // the discarding sink
  h.Agent->Sink()->Emit(event::Event{});
}

class RecordingScheduler : public SubagentScheduler {
 public:
  base::Result<std::function<void()>> ReserveParentWrite(const WritePathSet& paths) override {
    Claims.push_back(paths);
    return std::function<void()>([this] { ++Released; });
  }
  std::vector<WritePathSet> Claims;
  int Released = 0;
};

TEST(AgentTest, ParentWritesAreClaimedOnlyForWritingCallsOfTheTopLevelAgent) {
  auto noop = [](const base::Context&, std::string_view) -> base::Result<std::string> {
    return std::string();
  };
  struct Case {
    std::string Name;
    std::string Tool;
    int64_t Depth;
    bool Skip;
    bool Scheduler;
    bool WantClaim;
  };
  const Case cases[] = {
      {"a file writer", "write_file", 0, false, true, true},
      {"bash", "bash", 0, false, true, true},
      {"an MCP tool", "mcp__srv__do", 0, false, true, true},
      {"a reader", "read_file", 0, false, true, false},
      {"a sub-agent's call", "write_file", 1, false, true, false},
      {"a skipped call", "write_file", 0, true, true, false},
      {"no scheduler", "write_file", 0, false, false, false},
  };
  for (const Case& c : cases) {
    auto scheduler = std::make_shared<RecordingScheduler>();
    Options options{.WriteWorkspaceRoot = "/ws", .SubagentDepth = c.Depth};
    if (c.Scheduler) options.WriteScheduler = scheduler;
    Harness h({}, options);
    FuncTool t(c.Tool, false, noop);
    base::Result<std::function<void()>> release =
        h.Agent->ReserveParentWrite(&t, R"({"path":"a.txt"})", c.Skip);
    ASSERT_TRUE(release) << c.Name;
    (*release)();
    EXPECT_EQ(scheduler->Claims.size(), c.WantClaim ? 1u : 0u) << c.Name;
    EXPECT_EQ(scheduler->Released, c.WantClaim ? 1 : 0) << c.Name;
  }
}

TEST(CallContextTest, CarriesTheCallAndPlanMode) {
  CallValues values;
  EXPECT_FALSE(CallContext(base::Background(), &values));
  EXPECT_EQ(values.ParentId, "");
  EXPECT_EQ(values.Sink, nullptr);
  EXPECT_FALSE(PlanModeFromContext(base::Background()));

  auto sink = std::make_shared<testing::RecordingSink>();
  base::Context ctx = WithCallContext(base::Background(), "call-1", sink, nullptr, true);
  ASSERT_TRUE(CallContext(ctx, &values));
  EXPECT_EQ(values.ParentId, "call-1");
  EXPECT_EQ(values.Sink, sink);
  EXPECT_TRUE(PlanModeFromContext(ctx));
  EXPECT_TRUE(planmode::Active(ctx));

  EXPECT_EQ(ParentSession(WithParentSession(base::Background(), "  /s/p.jsonl \n")),
            "/s/p.jsonl");
  EXPECT_EQ(SubagentDepth(WithSubagentDepth(base::Background(), -2)), 0);
  EXPECT_EQ(SubagentDepth(WithSubagentDepth(base::Background(), 3)), 3);
}

}  // namespace
}  // namespace quillmar::agent::turn
