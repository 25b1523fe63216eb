#include "agent/batch/dependency_skip.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillmar::agent::batch {
namespace {

TEST(DispatchGateTest, RefusesOnlyAChangedSafetyClass) {
  const tool::CallClass scheduled{
      .Known = true, .ReadOnly = true, .ParallelSafe = true, .ResourceKey = "a", .Generation = "g1"};
  auto with = [&](auto change) {
    tool::CallClass c = scheduled;
    change(c);
    return c;
  };
  struct Case {
    std::string Name;
    std::optional<tool::CallClass> Scheduled;
    std::optional<tool::CallClass> Current;
    bool Want;
  } cases[] = {
      {"unchanged", scheduled, scheduled, false},
      {"only the resource key moved", scheduled,
       with([](tool::CallClass& c) { c.ResourceKey = "b"; }), false},
      {"only Known moved", scheduled, with([](tool::CallClass& c) { c.Known = false; }), false},
      {"no longer read-only", scheduled, with([](tool::CallClass& c) { c.ReadOnly = false; }), true},
      {"no longer parallel-safe", scheduled,
       with([](tool::CallClass& c) { c.ParallelSafe = false; }), true},
      {"new generation", scheduled, with([](tool::CallClass& c) { c.Generation = "g2"; }), true},
      {"scheduled without generation",
       with([](tool::CallClass& c) { c.Generation = ""; }),
       with([](tool::CallClass& c) { c.ReadOnly = false; }), false},
      {"not classified when scheduled", std::nullopt, scheduled, false},
      {"tool no longer classifies", scheduled, std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DispatchClassIsStale(c.Scheduled, c.Current), c.Want) << c.Name;
  }
}

TEST(DependencySkipTest, FailedStateChangesBecomeCauses) {
  const std::string write_args = R"({"path":"a.txt","content":"x"})";
  struct Case {
    std::string Name;
    FinishedCall Call;
    std::optional<std::string> Phase;  // absent: no cause
  } cases[] = {
      {"failed write",
       {.CallId = "c1", .Name = "write_file", .Args = write_args, .ResolvedToOne = true,
        .ErrMsg = "disk full"},
       "failed"},
      {"refused write",
       {.CallId = "c1", .Name = "write_file", .Args = write_args, .ResolvedToOne = true,
        .Blocked = true},
       "blocked"},
      {"successful write",
       {.CallId = "c1", .Name = "write_file", .Args = write_args, .ResolvedToOne = true},
       std::nullopt},
      {"failed read",
       {.CallId = "c1", .Name = "read_file", .Args = R"({"path":"a"})", .ReadOnly = true,
        .ResolvedToOne = true, .ErrMsg = "missing"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<BarrierCause> cause = MutationFailureCause(c.Call);
    ASSERT_EQ(cause.has_value(), c.Phase.has_value()) << c.Name;
    if (!cause) continue;
    EXPECT_EQ(cause->CallId, "c1") << c.Name;
    EXPECT_EQ(cause->ToolName, "write_file") << c.Name;
    EXPECT_TRUE(cause->StateMutation) << c.Name;
    EXPECT_TRUE(cause->ClassificationKnown) << c.Name;
    EXPECT_EQ(cause->BlockingPhase, *c.Phase) << c.Name;
  }
}

TEST(DependencySkipTest, SkipsChecksAndChangesButNotReads) {
  struct Case {
    std::string Name;
    PendingCall Call;
    bool Want;
  } cases[] = {
      {"write", {.Name = "write_file", .Args = R"({"path":"a","content":""})", .ResolvedToOne = true},
       true},
      {"verification command",
       {.Name = "bash", .Args = R"({"command":"go test ./..."})", .ResolvedToOne = true}, true},
      {"read", {.Name = "read_file", .Args = R"({"path":"a"})", .ReadOnly = true,
                .ResolvedToOne = true}, false},
      {"unresolved name", {.Name = "write_file", .Args = "{}"}, false},
      {"per-call resolver",
       {.Name = "write_file", .Args = "{}", .ResolvedToOne = true, .ResolvesPerCall = true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StaticallySkippable(c.Call), c.Want) << c.Name;
  }
}

TEST(DependencySkipTest, SkipTextNamesTheFailedChange) {
  BarrierCause failed{.Reason = "workspace_write", .BlockingPhase = "failed"};
  BarrierCause refused{.Reason = "", .BlockingPhase = "blocked"};
  EXPECT_EQ(DependencySkipText(&failed),
            "blocked: skipped because an earlier modification (workspace_write) failed in this "
            "tool batch. Fix or re-run the failed change first; verification was not executed.");
  EXPECT_EQ(DependencySkipText(&refused),
            "blocked: skipped because an earlier modification (state mutation whose effects cannot "
            "be proven read-only) was blocked in this tool batch. Fix or re-run the failed change "
            "first; verification was not executed.");
  EXPECT_EQ(DependencySkipText(nullptr),
            "blocked: skipped because an earlier modification failed or was blocked in this tool "
            "batch. Fix or re-run the failed change first; verification was not executed.");
}

TEST(MutationBarrierTest, FirstCauseWinsUntilCleared) {
  MutationBarrier barrier;
  EXPECT_EQ(barrier.Load(), nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&barrier, i] {
      barrier.SetOnce(BarrierCause{.CallId = "c" + std::to_string(i)});
    });
  }
  for (std::thread& t : threads) t.join();
  std::shared_ptr<const BarrierCause> first = barrier.Load();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(barrier.SetOnce(BarrierCause{.CallId = "late"}));
  EXPECT_EQ(barrier.Load()->CallId, first->CallId);

  barrier.Clear();
  EXPECT_EQ(barrier.Load(), nullptr);
  EXPECT_TRUE(barrier.SetOnce(BarrierCause{.CallId = "next"}));
  EXPECT_EQ(barrier.Load()->CallId, "next");
}

}  // namespace
}  // namespace quillmar::agent::batch
