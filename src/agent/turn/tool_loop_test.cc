#include <gtest/gtest.h>

#include "agent/turn/agent.h"
#include "agent/turn/agent_test_util.h"
#include "base/context.h"
#include "provider/failures.h"
#include "testing/error_of.h"
#include "tool/capabilities.h"

namespace quillmar::agent::turn {
namespace {

using testing::Call;
using testing::FuncTool;
using testing::Harness;
using testing::Reply;
using testing::Text;
using testing::TextReply;
using testing::Usage;
using Shape = std::vector<std::string>;

std::vector<event::Kind> Kinds(const Harness& h) {
  std::vector<event::Kind> out;
  for (const event::Event& ev : h.Sink->Events()) out.push_back(ev.Kind);
  return out;
}

tool::ToolPtr Echo(std::string name = "echo") {
  return std::make_shared<FuncTool>(
      name, true, [name](const base::Context&, std::string_view args) -> base::Result<std::string> {
        return name + " " + std::string(args);
      });
}

Reply ToolReply(std::vector<std::pair<std::string, std::string>> calls,
                std::string finish = "tool_calls") {
  Reply r;
  for (auto& [id, name] : calls) r.Chunks.push_back(Call(id, name, R"({"n":1})"));
  r.Chunks.push_back(Usage(10, 5, finish));
  return r;
}

TEST(ToolLoopTest, TextTurnRecordsTheAnswer) {
  Harness h({Reply{.Chunks = {Text("Hi "), Text("there"), Usage(12, 3, "stop")}}},
            Options{.ModelRef = "fake/model"});
  ASSERT_TRUE(h.Agent->Run(base::Background(), "hello"));

  EXPECT_EQ(h.Shape(), (Shape{"user", "assistant"}));
  const std::vector<transcript::Message> transcript = h.Transcript();
  EXPECT_EQ(transcript[0].Content, "hello");
  EXPECT_EQ(transcript[0].RawContent, "hello");
  EXPECT_EQ(transcript[0].Origin, "user");
  EXPECT_GT(transcript[0].CreatedAt, 0);
  EXPECT_EQ(transcript[1].Content, "Hi there");
  EXPECT_GE(transcript[1].WorkDurationMs, 1);

  const std::vector<event::Kind> kinds = Kinds(h);
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], event::Kind::kTurnStarted);
  EXPECT_EQ(kinds[1], event::Kind::kTurnPhase);
  EXPECT_EQ(h.Sink->OfKind(event::Kind::kTurnPhase)[0].PhaseName, "working");
  const std::vector<event::Event> attempts = h.Sink->OfKind(event::Kind::kStreamAttempt);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].StreamAttempt.Action, "begin");
  EXPECT_EQ(attempts[1].StreamAttempt.Action, "commit");
  EXPECT_EQ(attempts[0].StreamAttempt.ID, attempts[1].StreamAttempt.ID);
  EXPECT_TRUE(attempts[0].StreamAttempt.ID.starts_with("sa-1-"));
  const std::vector<event::Event> usage = h.Sink->OfKind(event::Kind::kUsage);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].Usage->PromptTokens, 12);
  EXPECT_EQ(usage[0].ModelRef, "fake/model");
  EXPECT_EQ(usage[0].UsageSource, "executor");
  ASSERT_TRUE(usage[0].CacheDiagnostics);
  EXPECT_FALSE(usage[0].CacheDiagnostics->PrefixChanged);
  EXPECT_EQ(kinds.back(), event::Kind::kUsage);
  EXPECT_EQ(h.Agent->ActiveTurnCreatedAt(), 0);

  const std::vector<provider::Request> requests = h.Provider->Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].Messages.size(), 1u);
  EXPECT_EQ(requests[0].Messages[0].CreatedAt, 0);
}

TEST(ToolLoopTest, OneResponseEdgeCases) {
  struct Case {
    std::string Name;
    Reply Response;
    bool WantOk;
    Shape WantShape;
    std::string WantErr;  // a part of the error text
  };
  const Case cases[] = {
      {"empty response fails the round", Reply{.Chunks = {Usage(10, 0)}}, false,
       {"user", "local"}, "empty provider response"},
      {"reasoning only stands as a final answer",
       Reply{.Chunks = {testing::Reasoning("thinking"), Usage(10, 5)}}, true,
       {"user", "assistant"}, ""},
      {"usage before deltas", Reply{.Chunks = {Usage(10, 5), Text("ok")}}, true,
       {"user", "assistant"}, ""},
      {"stream error mid-text",
       Reply{.Chunks = {Text("half an ans"),
                        transcript::ErrorChunk(provider::MakeStreamInterrupted(
                            base::New("connection reset by peer"), "connection_reset"))},
             .Done = false},
       false, {"user", "local"}, "connection reset"},
      {"refused before streaming", Reply{.OpenError = base::New("401 unauthorized")}, false,
       {"user", "local"}, "401 unauthorized"},
  };
  for (const Case& c : cases) {
    Harness h({c.Response});
    base::Result<void> got = h.Agent->Run(base::Background(), "question");
    EXPECT_EQ(static_cast<bool>(got), c.WantOk) << c.Name;
    EXPECT_EQ(h.Shape(), c.WantShape) << c.Name;
    if (!c.WantOk) {
      EXPECT_NE(::quillmar::testing::ErrorOf(got).Message().find(c.WantErr), std::string::npos)
          << c.Name << ": " << ::quillmar::testing::ErrorOf(got).Message();
      EXPECT_TRUE(h.Transcript().back().LocalOnly) << c.Name;
      EXPECT_TRUE(h.Transcript().back().InterruptedTurn.has_value()) << c.Name;
    }
  }
}

TEST(ToolLoopTest, StreamInterruptionsGetANotice) {
  Harness h({Reply{.Chunks = {Text("x"), transcript::ErrorChunk(provider::MakeStreamInterrupted(
                                             base::New("stalled"), "idle_timeout"))},
                   .Done = false}});
  ASSERT_FALSE(h.Agent->Run(base::Background(), "q"));
  std::vector<std::string> codes;
  for (const event::Event& ev : h.Sink->OfKind(event::Kind::kNotice)) codes.push_back(ev.Code);
  EXPECT_EQ(codes, (std::vector<std::string>{"stream_idle_timeout"}));
}

TEST(ToolLoopTest, ToolRoundsRecordOneResultPerCallInOrder) {
  Harness h({ToolReply({{"c1", "echo"}, {"c2", "nope"}, {"c3", "echo"}}), TextReply("done")}, {},
            testing::Registry({Echo()}));
  ASSERT_TRUE(h.Agent->Run(base::Background(), "go"));
  EXPECT_EQ(h.Shape(), (Shape{"user", "assistant", "tool:c1", "tool:c2", "tool:c3", "assistant"}));
  const std::vector<transcript::Message> t = h.Transcript();
  EXPECT_EQ(t[2].Content, R"(echo {"n":1})");
  EXPECT_EQ(t[3].Content, "error: unknown tool \"nope\"");
  const std::vector<event::Event> results = h.Sink->OfKind(event::Kind::kToolResult);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].Tool.Err, "unknown tool \"nope\"");
  // The second request carries the calls and their results.
  const std::vector<provider::Request> requests = h.Provider->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Messages.size(), 5u);
  ASSERT_EQ(requests[1].Tools.size(), 1u);
  EXPECT_EQ(requests[1].Tools[0].Name, "echo");
}

TEST(ToolLoopTest, StepLimitAllowsOneGraceRound) {
  struct Case {
    std::string Name;
    int64_t MaxSteps;
    size_t WantRequests;
    bool WantPause;
  };
  const Case cases[] = {
      {"three steps, then a grace round", 3, 4, true},
      {"one step, then a grace round", 1, 2, true},
      {"no limit", 0, 6, false},
  };
  for (const Case& c : cases) {
    std::vector<Reply> replies;
    for (int i = 0; i < 5; ++i) replies.push_back(ToolReply({{"c" + std::to_string(i), "echo"}}));
    Harness h(replies, Options{.MaxSteps = c.MaxSteps, .MaxStepsKey = "agent.MaxSteps"},
              testing::Registry({Echo()}));
    base::Result<void> got = h.Agent->Run(base::Background(), "loop");
    EXPECT_EQ(h.Provider->Requests().size(), c.WantRequests) << c.Name;
    RunPauseInfo info;
    EXPECT_EQ(InspectRunPause(::quillmar::testing::ErrorOf(got), &info), c.WantPause) << c.Name;
    if (c.WantPause) {
      EXPECT_EQ(info.Steps, c.MaxSteps) << c.Name;
      EXPECT_EQ(info.Key, "agent.MaxSteps") << c.Name;
    }
    // Every answer is kept, also the one of the grace round, whose calls
    // are refused rather than run.
    const std::vector<transcript::Message> t = h.Transcript();
    if (c.WantPause) {
      EXPECT_EQ(t.back().ToolCallId, "c" + std::to_string(c.WantRequests - 1)) << c.Name;
      EXPECT_EQ(t.back().Content,
                "blocked: the tool-call round budget is exhausted; no more tools will run in this "
                "turn")
          << c.Name;
    } else {
      EXPECT_EQ(t.back().Role, "assistant") << c.Name;
    }
  }
}

TEST(ToolLoopTest, GraceRoundEndsWithThePauseEvenForAFinalAnswer) {
  Harness h({ToolReply({{"c1", "echo"}}), TextReply("all done")}, Options{.MaxSteps = 1},
            testing::Registry({Echo()}));
  base::Result<void> got = h.Agent->Run(base::Background(), "go");
  EXPECT_EQ(PauseClass(::quillmar::testing::ErrorOf(got)), "max_steps");
  EXPECT_EQ(h.Shape(), (Shape{"user", "assistant", "tool:c1", "assistant"}));
}

TEST(ToolLoopTest, TruncatedArgumentsAreAskedForAgainThreeTimes) {
  struct Case {
    std::string Name;
    int Truncated;
    bool WantOk;
  };
  for (const Case& c : {Case{"three then whole", 3, true}, Case{"four in a row", 4, false}}) {
    int executed = 0;
    auto counting = std::make_shared<FuncTool>(
        "echo", true, [&](const base::Context&, std::string_view) -> base::Result<std::string> {
          ++executed;
          return std::string("ran");
        });
    std::vector<Reply> replies;
    for (int i = 0; i < c.Truncated; ++i) {
      replies.push_back(ToolReply({{"t" + std::to_string(i), "echo"}}, "length"));
    }
    replies.push_back(TextReply("final"));
    Harness h(replies, {}, testing::Registry({counting}));
    base::Result<void> got = h.Agent->Run(base::Background(), "go");
    EXPECT_EQ(static_cast<bool>(got), c.WantOk) << c.Name;
    EXPECT_EQ(executed, 0) << c.Name;
    if (!c.WantOk) {
      EXPECT_EQ(::quillmar::testing::ErrorOf(got).Message(),
                "tool arguments remained truncated after three recovery rounds");
    }
    const std::vector<transcript::Message> t = h.Transcript();
    EXPECT_EQ(t[2].Content,
              "error: tool was not executed because the model output reached its length limit; "
              "regenerate complete arguments")
        << c.Name;
    EXPECT_EQ(h.Sink->OfKind(event::Kind::kToolResult)[0].Tool.Err, "truncated tool arguments");
    EXPECT_EQ(h.Sink->OfKind(event::Kind::kNotice)[0].Text,
              "response truncated: hit max output tokens");
  }
}

TEST(ToolLoopTest, BlankFinalAnswersAreRefusedUpToThreeTimes) {
  const Reply blank{.Chunks = {testing::Reasoning("hmm"), Usage(10, 5, "stop")}};
  Harness h({blank, blank, blank}, Options{.RequireVisibleFinal = true});
  base::Result<void> got = h.Agent->Run(base::Background(), "q");
  EXPECT_EQ(::quillmar::testing::ErrorOf(got).Message(),
            "model finished without a visible final answer 3 times");
  EXPECT_EQ(h.Shape(),
            (Shape{"user", "assistant", "host", "assistant", "host", "assistant"}));
  const std::vector<event::Event> notices = h.Sink->OfKind(event::Kind::kNotice);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].Code, "empty_final");
  EXPECT_EQ(notices[0].Detail,
            "empty final answer blocked: scripted returned no visible answer text (finish=stop, "
            "reasoning=3 chars); retrying");

  Harness recovers({blank, TextReply("visible")}, Options{.RequireVisibleFinal = true});
  EXPECT_TRUE(recovers.Agent->Run(base::Background(), "q"));
}

class HiddenTool : public FuncTool, public tool::ContextualTool {
 public:
  HiddenTool()
      : FuncTool("goal", false, [](const base::Context&, std::string_view) {
          return base::Result<std::string>(std::string("ran"));
        }) {}
  bool ProviderVisible(const base::Context&) const override { return false; }
};

TEST(ToolLoopTest, UnavailableToolsGetOneRepairInstruction) {
  Harness h({ToolReply({{"c1", "goal"}}), ToolReply({{"c2", "echo"}, {"c3", "goal"}})}, {},
            testing::Registry({Echo(), std::make_shared<HiddenTool>()}));
  base::Result<void> got = h.Agent->Run(base::Background(), "go");
  const auto* err = base::As<CompletionUncertainError>(::quillmar::testing::ErrorOf(got));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Cause, "context_tool_repeat");
  EXPECT_EQ(err->Detail, "goal");
  EXPECT_EQ(h.Shape(), (Shape{"user", "assistant", "tool:c1", "host", "assistant", "tool:c2",
                              "tool:c3"}));
  const std::vector<transcript::Message> t = h.Transcript();
  EXPECT_TRUE(t[3].Content.starts_with("The following tools are unavailable in the current "
                                       "workflow phase: goal."));
  EXPECT_EQ(t[5].Content,
            "blocked: context-unavailable tools were called again after the repair instruction: "
            "goal");
}

// Where a turn is cancelled, and what the transcript must look like after.
TEST(ToolLoopTest, CancellationLeavesOneConsistentTranscript) {
  struct Case {
    std::string Name;
    std::vector<Reply> Replies;
    std::function<bool(const event::Event&)> CancelOn;  // null: cancelled before Run
    bool CancelInTool;
    Shape Want;
  };
  const Case cases[] = {
      {"before the request", {TextReply("never")}, nullptr, false, {"user", "local"}},
      {"mid-text",
       {Reply{.Chunks = {Text("partial answer")}, .Done = false}},
       [](const event::Event& ev) { return ev.Kind == event::Kind::kText; },
       false,
       {"user", "local"}},
      {"mid-arguments",
       {Reply{.Chunks = {testing::CallStart("c1", "echo"), testing::CallArgs("c1", "echo", 4)},
              .Done = false}},
       [](const event::Event& ev) { return ev.Kind == event::Kind::kToolDispatch; },
       false,
       {"user", "local"}},
      {"at a round boundary",
       {ToolReply({{"c1", "stop"}, {"c2", "echo"}}), TextReply("never")},
       nullptr,
       true,
       {"user", "assistant", "tool:c1", "tool:c2", "local"}},
  };
  for (const Case& c : cases) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::CancelFunc stop = cancel;
    auto stopper = std::make_shared<FuncTool>(
        "stop", false, [stop](const base::Context&, std::string_view) -> base::Result<std::string> {
          stop();
          return std::string("stopped");
        });
    Harness h(c.Replies, {}, testing::Registry({Echo(), stopper}));
    if (c.CancelOn) {
      h.Sink->OnEmit = [&c, stop](const event::Event& ev) {
        if (c.CancelOn(ev)) stop();
      };
    } else if (!c.CancelInTool) {
      cancel();
    }
    base::Result<void> got = h.Agent->Run(ctx, "go");
    ASSERT_FALSE(got) << c.Name;
    EXPECT_TRUE(base::Is(got.error(), base::kErrCanceled)) << c.Name << ": " << got.error().Message();
    EXPECT_EQ(h.Shape(), c.Want) << c.Name;
    if (c.CancelInTool) {
      EXPECT_TRUE(h.Transcript()[3].Content.starts_with("cancelled: ")) << c.Name;
    }
    // The same agent takes the next turn.
    h.Sink->OnEmit = nullptr;
    EXPECT_TRUE(h.Agent->Run(base::Background(), "again")) << c.Name;
  }
}

TEST(ToolLoopTest, ThrowingCollaboratorsFailTheTurnNotTheProcess) {
  struct Case {
    std::string Name;
    Reply Response;
    bool SinkThrows;
    bool WantOk;
    std::string Want;  // part of the error, or of the tool result
  };
  const Case cases[] = {
      {"a sink", TextReply("hi"), true, false, "unexpected exception: sink exploded"},
      {"a provider", Reply{.Throws = true}, false, false, "unexpected exception: provider exploded"},
      {"a tool", ToolReply({{"c1", "boom"}}), false, true, "error: tool raised an exception: tool exploded"},
  };
  for (const Case& c : cases) {
    auto boom = std::make_shared<FuncTool>(
        "boom", false, [](const base::Context&, std::string_view) -> base::Result<std::string> {
          throw std::runtime_error("tool exploded");
        });
    Harness h({c.Response}, {}, testing::Registry({boom}));
    if (c.SinkThrows) {
      h.Sink->OnEmit = [](const event::Event& ev) {
        if (ev.Kind == event::Kind::kText) throw std::runtime_error("sink exploded");
      };
    }
    base::Result<void> got = h.Agent->Run(base::Background(), "go");
    EXPECT_EQ(static_cast<bool>(got), c.WantOk) << c.Name;
    if (!got) {
      EXPECT_NE(got.error().Message().find(c.Want), std::string::npos) << c.Name;
    } else {
      EXPECT_EQ(h.Transcript()[2].Content, c.Want) << c.Name;
    }
    h.Sink->OnEmit = nullptr;
    EXPECT_TRUE(h.Agent->Run(base::Background(), "again")) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::agent::turn
