#include "event/payload_json.h"

#include <gtest/gtest.h>

namespace quillmar::event {
namespace {

template <class T>
std::string Json(const T& record) {
  base::Result<std::string> out = MarshalJson(record);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.value_or("<error>");
}

TEST(PayloadJsonTest, ShellExecutionExitCode) {
  ShellExecution none;
  EXPECT_EQ(Json(none), R"({"supportsAndAnd":false})");
  ShellExecution zero;
  zero.ExitCode = 0;
  zero.Shell = "bash";
  EXPECT_EQ(Json(zero), R"({"shell":"bash","supportsAndAnd":false,"exitCode":0})");
  ShellExecution full{.Kind = "command",
                      .Shell = "bash",
                      .ShellVersion = "5.2",
                      .Platform = "linux",
                      .SupportsAndAnd = true,
                      .State = "exited",
                      .FailurePhase = "run",
                      .ExitCode = 2,
                      .OutputTail = "a<b",
                      .MutationRisk = "low",
                      .Verification = "test",
                      .DurationMs = 15};
  EXPECT_EQ(
      Json(full),
      R"({"kind":"command","shell":"bash","shellVersion":"5.2","platform":"linux",)"
      R"("supportsAndAnd":true,"state":"exited","failurePhase":"run","exitCode":2,)"
      R"("outputTail":"a\u003cb","mutationRisk":"low","verification":"test","durationMs":15})");
  base::Result<ShellExecution> back = UnmarshalJson<ShellExecution>(Json(full));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, full);
  base::Result<ShellExecution> none_back = UnmarshalJson<ShellExecution>(Json(none));
  ASSERT_TRUE(none_back);
  EXPECT_FALSE(none_back->ExitCode);
}

TEST(PayloadJsonTest, EmptyRecordsAndAlwaysWrittenKeys) {
  struct Case {
    std::string Name;
    std::string Got;
    std::string Want;
  };
  const Case cases[] = {
      {"recovery status", Json(RecoveryStatus{}), "{}"},
      {"recovery status full",
       Json(RecoveryStatus{.Phase = "persisted_backoff",
                           .Reason = "429",
                           .NextAttemptAt = 17,
                           .WaitedMs = 3,
                           .Waiting = true}),
       R"({"phase":"persisted_backoff","reason":"429","next_attempt_at":17,"waited_ms":3,"waiting":true})"},
      {"write access", Json(WriteAccessApproval{}),
       R"({"directories":[],"display_directories":[]})"},
      {"context maintenance", Json(ContextMaintenance{}), "{}"},
      {"context maintenance full",
       Json(ContextMaintenance{.Status = "done",
                               .Action = "prune",
                               .Trigger = "pressure",
                               .OperationId = "op1",
                               .InputTokens = 10,
                               .ResultTokens = 4,
                               .SavedTokens = 6,
                               .AffectedToolResults = 2,
                               .ProjectionVersion = 9,
                               .CacheBreak = true,
                               .Reason = "r"}),
       R"({"status":"done","action":"prune","trigger":"pressure","operationId":"op1","inputTokens":10,)"
       R"("resultTokens":4,"savedTokens":6,"affectedToolResults":2,"projectionVersion":9,)"
       R"("cacheBreak":true,"reason":"r"})"},
      {"final readiness", Json(FinalReadiness{}), "{}"},
      {"tool recovery", Json(ToolRecoveryProgress{}), R"({"stage":""})"},
      {"path change", Json(WorkspacePathChange{.Path = "a", .Op = "write"}),
       R"({"path":"a","op":"write"})"},
      {"revision", Json(WorkspaceRevision{}),
       R"({"content":0,"tree":0,"workingTree":0,"gitMeta":0,"session":0})"},
      {"run budget", Json(RunBudgetSample{}),
       R"({"turn":{"rounds":0,"requests":0,"promptTokens":0,"outputTokens":0,"cost":0,"priced":false,)"
       R"("elapsedMs":0},"task":{"rounds":0,"requests":0,"promptTokens":0,"outputTokens":0,"cost":0,)"
       R"("priced":false,"elapsedMs":0}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.Name;
}

TEST(PayloadJsonTest, ReadingRejectsWrongTypes) {
  EXPECT_FALSE(UnmarshalJson<RecoveryStatus>(R"({"waiting":"yes"})"));
  EXPECT_FALSE(UnmarshalJson<RecoveryStatus>(R"([])"));
  EXPECT_FALSE(UnmarshalJson<WorkspaceRevision>(R"({"content":-1})"));
  EXPECT_FALSE(UnmarshalJson<FinalReadiness>(R"({"attempts":1.5})"));
  base::Result<RecoveryStatus> ok = UnmarshalJson<RecoveryStatus>(R"({"phase":null,"x":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, RecoveryStatus{});
}

}  // namespace
}  // namespace quillmar::event
