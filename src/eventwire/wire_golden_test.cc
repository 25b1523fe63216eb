// The wire JSON is what every front end reads: these goldens pin its keys,
// their order, which keys each kind carries, empty arrays, omitted optional
// keys and escapes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/error.h"
#include "billing/quote_json.h"
#include "eventwire/kind_names.h"
#include "eventwire/to_wire.h"
#include "eventwire/wire_json.h"

namespace quillmar::eventwire {
namespace {

using event::Kind;

// An event with every field set, so that each kind's golden shows which
// fields that kind carries and which it drops.
event::Event FullEvent(Kind kind) {
  event::Event e;
  e.Kind = kind;
  e.TurnId = "turn_1";
  e.Sequence = 7;
  e.Status = "in_progress";
  e.Text = "t<&>";
  e.ModelRef = "acme/x";
  e.Detail = "d";
  e.Code = "c";
  e.Reasoning = "r";
  e.MemoryCitations = {
      {.Id = "m1", .Source = "s.md", .LineStart = 1, .LineEnd = 2, .Note = "n", .Kind = "fact"},
      {.LineStart = 5}};
  e.Tool = event::Tool{.ID = "call_1",
                       .Name = "edit_file",
                       .Args = R"({"path":"a"})",
                       .Output = "ok",
                       .ReadOnly = false,
                       .DurationMs = 12,
                       .FileDiff = {.Diff = "@@", .Added = 1, .Removed = 2},
                       .Recovery = event::ToolRecoveryProgress{.Stage = "never sent"},
                       .WorkspaceMutation = true,
                       .WorkspacePaths = {"a"}};
  e.Usage = transcript::Usage{.PromptTokens = 10, .CompletionTokens = 5, .TotalTokens = 15};
  e.Source = "executor";
  e.UsageSource = "subagent";
  e.SessionHit = 3;
  e.SessionMiss = 4;
  e.Level = event::Level::kWarn;
  e.Audience = "operator";
  e.Approval = event::Approval{.ID = "ap_1",
                               .Tool = "bash",
                               .Subject = "rm -rf build",
                               .Metadata = event::ApprovalMetadata{.SessionId = "never sent"},
                               .RawInput = R"({"never":"sent"})"};
  e.Ask = event::Ask{.ID = "ask_1",
                     .Questions = {{.ID = "q1", .Prompt = "Which?", .Options = {{.Label = "A"}}}}};
  e.McpInteraction = event::McpInteraction{.ID = "mi_1",
                                           .Server = "docs",
                                           .Mode = "form",
                                           .Message = "m",
                                           .RequestedSchema = R"({ "type" : "object" })"};
  e.Err = base::New("boom");
  e.Cancelled = true;
  e.Outcome = "final_readiness";
  e.Readiness = event::FinalReadiness{.Attempts = 2, .Missing = {"tests"}};
  e.ProtocolRecovery = transcript::ProtocolRecoveryAction{.Id = "pr_1"};
  e.RecoveryCheckpoint = true;
  e.CheckpointTurn = 0;
  e.Compaction = event::Compaction{.Trigger = "manual", .Messages = 12};
  e.Maintenance = event::ContextMaintenance{.Status = "done", .SavedTokens = 100};
  e.Guardian =
      event::GuardianResult{.ID = "g1", .Tool = "bash", .Subject = "s", .Outcome = "allow"};
  e.DecisionReceipt =
      transcript::DecisionReceipt{.Id = "dr_1", .Kind = "approval", .Outcome = "approved"};
  e.WriteIntent = true;
  e.Recovery = event::RecoveryStatus{.Phase = "persisted_backoff", .Waiting = true};
  e.RetryAttempt = 1;
  e.RetryMax = 3;
  e.RetryScope = "stream";
  e.StreamAttempt =
      event::StreamAttemptInfo{.ID = "sa_1", .Action = "begin", .Attempt = 1, .Max = 4};
  e.ItemId = "item_1";
  e.PromptKind = "ask";
  e.SessionPath = "/s.jsonl";
  e.SessionReset = true;
  e.Workspace = event::WorkspaceChangedPayload{.Changes = {{.Path = "a", .Op = "write"}},
                                               .Source = "watcher"};
  e.PhaseName = "checking";
  e.Completion = event::CompletionSummaryInfo{.Preset = "p", .Verdict = "ok", .GapKinds = {"g"}};
  e.Extension = event::ExtensionSurfacePayload{
      .PluginId = "pl",
      .SurfaceId = "sf",
      .Kind = "status",
      .Status = event::ExtensionStatusView{.Label = "busy", .Progress = 0.5}};
  return e;
}

std::string Marshal(const Event& e) {
  base::Result<std::string> out = MarshalEvent(e);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.value_or("<error>");
}

// The common fields of FullEvent around the kind's own keys.
std::string Common(std::string_view kind, std::string_view own = "", std::string_view tail = "") {
  return std::string(R"({"kind":")") + std::string(kind) +
         R"(","turnId":"turn_1","seq":7,"status":"in_progress","text":"t\u003c\u0026\u003e",)"
         R"("detail":"d","reasoning":"r","memoryCitations":[{"id":"m1","source":"s.md",)"
         R"("lineStart":1,"lineEnd":2,"note":"n","kind":"fact"}])" +
         std::string(own) +
         R"(,"itemId":"item_1","promptKind":"ask","sessionPath":"/s.jsonl","sessionReset":true)" +
         std::string(tail) + "}";
}

TEST(WireGoldenTest, EveryKindCarriesTheCommonFieldsAndOnlyItsOwn) {
  const std::string tool =
      R"(,"tool":{"id":"call_1","name":"edit_file","args":"{\"path\":\"a\"}","output":"ok",)"
      R"("readOnly":false,"durationMs":12,"diff":"@@","added":1,"removed":2})";
  struct Case {
    Kind Kind;
    std::string Want;
  };
  const Case cases[] = {
      {Kind::kTurnStarted, Common("turn_started")},
      {Kind::kReasoning, Common("reasoning")},
      {Kind::kText, Common("text")},
      {Kind::kMessage, Common("message")},
      {Kind::kToolDispatch, Common("tool_dispatch", tool)},
      {Kind::kToolResult, Common("tool_result", tool)},
      {Kind::kUsage,
       Common("usage", R"(,"usage":{"promptTokens":10,"completionTokens":5,"totalTokens":15,)"
                       R"("cacheHitTokens":0,"cacheMissTokens":0,"source":"subagent",)"
                       R"("sessionCacheHitTokens":3,"sessionCacheMissTokens":4})")},
      {Kind::kNotice,
       R"({"kind":"notice","turnId":"turn_1","seq":7,"status":"in_progress",)"
       R"("text":"t\u003c\u0026\u003e","detail":"d","code":"c","reasoning":"r",)"
       R"("memoryCitations":[{"id":"m1","source":"s.md","lineStart":1,"lineEnd":2,"note":"n",)"
       R"("kind":"fact"}],"level":"warn","decisionReceipt":{"id":"dr_1","kind":"approval",)"
       R"("outcome":"approved"},"itemId":"item_1","promptKind":"ask","sessionPath":"/s.jsonl",)"
       R"("sessionReset":true})"},
      {Kind::kPhase, Common("phase")},
      {Kind::kApprovalRequest,
       Common("approval_request",
              R"(,"approval":{"id":"ap_1","tool":"bash","subject":"rm -rf build"})")},
      {Kind::kAskRequest,
       Common("ask_request",
              R"(,"ask":{"id":"ask_1","questions":[{"id":"q1","prompt":"Which?","required":true,)"
              R"("options":[{"label":"A"}]}]})")},
      {Kind::kTurnDone,
       Common("turn_done",
              R"(,"err":"boom","outcome":"final_readiness","readiness":{"attempts":2,)"
              R"("missing":["tests"]},"protocolRecovery":{"id":"pr_1"},"checkpointTurn":0)")},
      {Kind::kCompactionStarted,
       Common("compaction_started", R"(,"compaction":{"trigger":"manual","messages":12})")},
      {Kind::kCompactionDone,
       Common("compaction_done", R"(,"compaction":{"trigger":"manual","messages":12})")},
      {Kind::kToolProgress, Common("tool_progress", tool)},
      {Kind::kMcpSurfaceReady, Common("mcp_surface_ready")},
      {Kind::kRetrying,
       Common("retrying",
              R"(,"recovery":{"phase":"persisted_backoff","waiting":true},"retryAttempt":1,)"
              R"("retryMax":3,"retryScope":"stream")")},
      {Kind::kSteer, Common("steer")},
      {Kind::kGuardianAssessment,
       Common("guardian_assessment",
              R"(,"guardian":{"id":"g1","tool":"bash","subject":"s","outcome":"allow"})")},
      {Kind::kExtensionSurface,
       Common("extension_surface",
              R"(,"extension":{"pluginId":"pl","surfaceId":"sf","kind":"status",)"
              R"("status":{"label":"busy","progress":0.5}})")},
      {Kind::kExtensionStatus,
       Common("extension_status",
              R"(,"extension":{"pluginId":"pl","surfaceId":"sf","kind":"status",)"
              R"("status":{"label":"busy","progress":0.5}})")},
      {Kind::kStreamAttempt,
       Common("stream_attempt",
              R"(,"streamAttempt":{"id":"sa_1","action":"begin","attempt":1,"max":4})")},
      {Kind::kContextMaintenance,
       Common("context_maintenance", R"(,"maintenance":{"status":"done","savedTokens":100})")},
      {Kind::kWorkspaceChanged,
       Common("workspace_changed", "",
              R"(,"workspace":{"revisions":{"content":0,"tree":0,"workingTree":0,"gitMeta":0,)"
              R"("session":0},"changes":[{"path":"a","op":"write"}],"allPaths":false,)"
              R"("source":"watcher","watchState":""})")},
      {Kind::kTurnPhase, Common("turn_phase", "", R"(,"phase":"checking")")},
      {Kind::kCompletionSummary,
       Common("completion_summary", "",
              R"(,"completion":{"preset":"p","verdict":"ok","mutations":0,"checks_passed":0,)"
              R"("checks_failed":0,"checks_suppressed":0,"review":"","gap_kinds":["g"],)"
              R"("constraint_degraded":false,"attention":false})")},
      {Kind::kToolResultPreview, Common("tool_result_preview", tool)},
      {Kind::kTurnStatus, Common("turn_status")},
      {Kind::kPromptAnswered, Common("prompt_answered")},
      {Kind::kMcpInteraction,
       Common("mcp_interaction",
              R"(,"mcpInteraction":{"id":"mi_1","server":"docs","mode":"form","message":"m",)"
              R"("requestedSchema":{"type":"object"}})")},
      {Kind::kSessionChanged, Common("session_changed")},
  };
  ASSERT_EQ(std::size(cases), size_t{event::kKindCount});
  for (const Case& c : cases) {
    const std::string name(KindName(c.Kind).value_or("?"));
    const Event wire = ToWire(FullEvent(c.Kind));
    const std::string got = Marshal(wire);
    EXPECT_EQ(got, c.Want) << name;

    // Front ends and the ledger read the same bytes back.
    base::Result<Event> back = UnmarshalEvent(got);
    ASSERT_TRUE(back.has_value()) << name << ": " << back.error().Message();
    EXPECT_EQ(Marshal(*back), got) << name;
  }
}

TEST(WireGoldenTest, UnknownKindIntegerHasAnEmptyNameAndTheCommonFields) {
  for (int kind : {-1, 31, 1000}) {
    EXPECT_EQ(Marshal(ToWire(FullEvent(static_cast<Kind>(kind)))), Common("")) << kind;
  }
}

TEST(WireGoldenTest, EmptyEventsOfEachKind) {
  struct Case {
    Kind Kind;
    std::string Want;
  };
  const Case cases[] = {
      {Kind::kTurnStarted, R"({"kind":"turn_started"})"},
      {Kind::kNotice, R"({"kind":"notice","level":"info"})"},
      {Kind::kToolResult, R"({"kind":"tool_result","tool":{"name":"","readOnly":false}})"},
      {Kind::kUsage, R"({"kind":"usage"})"},
      {Kind::kApprovalRequest,
       R"({"kind":"approval_request","approval":{"id":"","tool":"","subject":""}})"},
      {Kind::kAskRequest, R"({"kind":"ask_request","ask":{"id":"","questions":[]}})"},
      {Kind::kTurnDone, R"({"kind":"turn_done"})"},
      {Kind::kCompactionDone, R"({"kind":"compaction_done","compaction":{}})"},
      {Kind::kRetrying, R"({"kind":"retrying"})"},
      {Kind::kGuardianAssessment,
       R"({"kind":"guardian_assessment","guardian":{"id":"","tool":"","subject":"","outcome":""}})"},
      {Kind::kExtensionSurface, R"({"kind":"extension_surface"})"},
      {Kind::kStreamAttempt, R"({"kind":"stream_attempt","streamAttempt":{"id":"","action":""}})"},
      {Kind::kContextMaintenance, R"({"kind":"context_maintenance"})"},
      {Kind::kWorkspaceChanged,
       R"({"kind":"workspace_changed","workspace":{"revisions":{"content":0,"tree":0,)"
       R"("workingTree":0,"gitMeta":0,"session":0},"changes":[],"allPaths":false,"source":"",)"
       R"("watchState":""}})"},
      {Kind::kTurnPhase, R"({"kind":"turn_phase"})"},
      {Kind::kCompletionSummary, R"({"kind":"completion_summary"})"},
      {Kind::kMcpInteraction,
       R"({"kind":"mcp_interaction","mcpInteraction":{"id":"","server":"","mode":"","message":""}})"},
  };
  for (const Case& c : cases) {
    event::Event e;
    e.Kind = c.Kind;
    EXPECT_EQ(Marshal(ToWire(e)), c.Want) << static_cast<int>(c.Kind);
  }
}

TEST(WireGoldenTest, UsageCountsAlwaysWrittenOthersLeftOut) {
  event::Event e;
  e.Kind = Kind::kUsage;
  e.Usage = transcript::Usage{};
  EXPECT_EQ(Marshal(ToWire(e)),
            R"({"kind":"usage","usage":{"promptTokens":0,"completionTokens":0,"totalTokens":0,)"
            R"("cacheHitTokens":0,"cacheMissTokens":0,"sessionCacheHitTokens":0,)"
            R"("sessionCacheMissTokens":0}})");

  e.Usage = transcript::Usage{.PromptTokens = 1,
                              .CompletionTokens = 2,
                              .TotalTokens = 3,
                              .CacheHitTokens = 4,
                              .CacheMissTokens = 5,
                              .ReasoningTokens = 6,
                              .Estimated = true,
                              .ContextPromptTokens = 7,
                              .ContextCompletionTokens = 8,
                              .ContextReasoningTokens = 9,
                              .ContextCacheHitTokens = 10,
                              .ContextCacheMissTokens = 11};
  e.CacheDiagnostics = event::CacheDiagnostics{.PrefixHash = "ph",
                                               .PrefixChangeReasons = {"tools"},
                                               .SessionContext = event::SessionContextDiagnostics{
                                                   .Version = 1, .Environment = {.Chars = 3}}};
  EXPECT_EQ(
      Marshal(ToWire(e)),
      R"({"kind":"usage","usage":{"promptTokens":1,"completionTokens":2,"totalTokens":3,)"
      R"("cacheHitTokens":4,"cacheMissTokens":5,"reasoningTokens":6,"estimated":true,)"
      R"("cacheDiagnostics":{"prefixHash":"ph","prefixChanged":false,)"
      R"("prefixChangeReasons":["tools"],"systemHash":"","toolsHash":"",)"
      R"("logRewriteVersion":0,"toolSchemaTokens":0,"cacheMissTokens":0,"cacheHitTokens":0,)"
      R"("sessionContext":{"version":1,"digest":"","targetRole":"","environment":{"chars":3},)"
      R"("workspace":{},"backgroundMemory":{},"skillsCatalog":{}}},)"
      R"("sessionCacheHitTokens":0,"sessionCacheMissTokens":0,"contextPromptTokens":7,)"
      R"("contextCompletionTokens":8,"contextReasoningTokens":9,"contextCacheHitTokens":10,)"
      R"("contextCacheMissTokens":11}})");
}

TEST(WireGoldenTest, UsageWithASelectedValuationCarriesTheCostKeys) {
  event::Event e;
  e.Kind = Kind::kUsage;
  e.Usage = transcript::Usage{.PromptTokens = 1'000'000, .CompletionTokens = 500'000};
  e.Pricing = transcript::Pricing{.Input = 2, .Output = 8, .Currency = "USD"};
  const Event wire = ToWire(e);
  ASSERT_TRUE(wire.Usage && wire.Usage->CostQuote);
  base::Result<std::string> quote = billing::MarshalJson(*wire.Usage->CostQuote);
  ASSERT_TRUE(quote);
  EXPECT_EQ(Marshal(wire),
            R"({"kind":"usage","usage":{"promptTokens":1000000,"completionTokens":500000,)"
            R"("totalTokens":0,"cacheHitTokens":0,"cacheMissTokens":0,"sessionCacheHitTokens":0,)"
            R"("sessionCacheMissTokens":0,"cost":6,"currency":"$","currencyCode":"USD",)"
            R"("costUsd":6,"costQuote":)" +
                *quote +
                R"(,"costComplete":true,"displayComplete":true,)"
                R"("displayStatus":"matched","aggregateMode":"single_currency"}})");
}

TEST(WireGoldenTest, UsageWithoutASelectedValuationHasNoCostKeys) {
  event::Event e;
  e.Kind = Kind::kUsage;
  e.Usage = transcript::Usage{};
  billing::CostQuote q;
  q.DisplayStatus = "unavailable";
  q.OriginalTotals = {{.Amount = "1.5", .Currency = "CNY"}};
  e.CostQuote = q;
  const std::string got = Marshal(ToWire(e));
  base::Result<std::string> quote = billing::MarshalJson(q);
  ASSERT_TRUE(quote);
  EXPECT_EQ(got, R"({"kind":"usage","usage":{"promptTokens":0,"completionTokens":0,)"
                 R"("totalTokens":0,"cacheHitTokens":0,"cacheMissTokens":0,)"
                 R"("sessionCacheHitTokens":0,"sessionCacheMissTokens":0,"costQuote":)" +
                     *quote +
                     R"(,"displayStatus":"unavailable","originalTotals":[{"amount":"1.5",)"
                     R"("currency":"CNY"}]}})");
}

TEST(WireGoldenTest, ApprovalWriteAccessAndRecovery) {
  event::Event e;
  e.Kind = Kind::kApprovalRequest;
  e.Approval = event::Approval{
      .ID = "a",
      .Tool = "write_file",
      .Subject = "x",
      .Reason = "why",
      .Fresh = true,
      .Kind = "write_access",
      .Recovery = event::RecoveryApproval{.FailedTool = "bash", .CanGrantTask = true},
      .WriteAccess = event::WriteAccessApproval{.PersistAllowed = true}};
  EXPECT_EQ(Marshal(ToWire(e)),
            R"({"kind":"approval_request","approval":{"id":"a","tool":"write_file","subject":"x",)"
            R"("reason":"why","fresh":true,"kind":"write_access","recovery":{"failed_tool":"bash",)"
            R"("can_grant_task":true},"write_access":{"directories":[],"display_directories":[],)"
            R"("persist_allowed":true}}})");
}

TEST(WireGoldenTest, QuestionsAndOptions) {
  event::Event e;
  e.Kind = Kind::kAskRequest;
  e.Ask.ID = "ask";
  e.Ask.Questions = {
      {.ID = "q1",
       .Header = "H",
       .Prompt = "P",
       .Kind = "choice",
       .Placeholder = "ph",
       .Required = true,
       .Optional = true,
       .Options = {{.Label = "A", .Description = "a"}},
       .Multi = true},
      {.ID = "q2", .Prompt = "free"},
  };
  EXPECT_EQ(Marshal(ToWire(e)),
            R"({"kind":"ask_request","ask":{"id":"ask","questions":[{"id":"q1","header":"H",)"
            R"("prompt":"P","kind":"choice","placeholder":"ph","required":false,)"
            R"("options":[{"label":"A","description":"a"}],"multi":true},{"id":"q2",)"
            R"("prompt":"free","required":true,"options":[]}]}})");
}

TEST(WireGoldenTest, TurnDoneReceiptAndDiagnostic) {
  event::Event e;
  e.Kind = Kind::kTurnDone;
  e.Receipt = event::CompletionReceipt{
      .Verdict = "done",
      .Changes = {{.Path = "a", .Reviewed = true}},
      .Verifications = {{.Command = "make test", .Passed = true}, {.Command = "x", .Stale = true}},
      .Gaps = {{.Kind = "review"}, {.Kind = "k", .Detail = "d"}},
      .Risks = {"r"}};
  e.Diagnostic = transcript::FailureDiagnostic{.Kind = "provider",
                                               .Code = "rate_limited",
                                               .Category = "provider",
                                               .Severity = "error",
                                               .Status = 429,
                                               .Retryable = true};
  base::Result<std::string> diagnostic = transcript::MarshalFailureDiagnostic(*e.Diagnostic);
  ASSERT_TRUE(diagnostic);
  EXPECT_EQ(Marshal(ToWire(e)),
            R"({"kind":"turn_done","diagnostic":)" + *diagnostic +
                R"(,"receipt":{"verdict":"done","changes":[{"path":"a","reviewed":true}],)"
                R"("verifications":[{"command":"make test","passed":true},{"command":"x",)"
                R"("passed":false,"stale":true}],"gaps":[{"kind":"review"},{"kind":"k",)"
                R"("detail":"d"}],"risks":["r"]}})");
  e.Receipt = event::CompletionReceipt{};
  e.Diagnostic.reset();
  EXPECT_EQ(Marshal(ToWire(e)), R"({"kind":"turn_done","receipt":{"verdict":""}})");
}

TEST(WireGoldenTest, ToolWithProfileExecutionAndDiagnostic) {
  event::Event e;
  e.Kind = Kind::kToolResult;
  e.Tool = event::Tool{.ID = "p/c",
                       .Name = "task",
                       .ResolvedName = "r",
                       .CapabilityId = "cap",
                       .Err = "failed",
                       .ReadOnly = true,
                       .Truncated = true,
                       .StartedAt = 1,
                       .EndedAt = 2,
                       .Partial = true,
                       .ArgChars = 3,
                       .Refreshed = true,
                       .ParentId = "p",
                       .AttemptId = "at",
                       .Profile = event::Profile{.Model = "m"},
                       .SubagentRef = "sr",
                       .SubagentStatus = "ok",
                       .SubagentErrorCode = "e",
                       .SubagentRetryable = true,
                       .Execution = event::ShellExecution{.ExitCode = 0},
                       .Diagnostic = transcript::FailureDiagnostic{.Kind = "tool"}};
  base::Result<std::string> diagnostic = transcript::MarshalFailureDiagnostic(*e.Tool.Diagnostic);
  ASSERT_TRUE(diagnostic);
  EXPECT_EQ(
      Marshal(ToWire(e)),
      R"({"kind":"tool_result","tool":{"id":"p/c","name":"task","resolvedName":"r",)"
      R"("capabilityId":"cap","err":"failed","readOnly":true,"truncated":true,"startedAt":1,)"
      R"("endedAt":2,"partial":true,"argChars":3,"refreshed":true,"parentId":"p",)"
      R"("attemptId":"at","subagentRef":"sr","subagentStatus":"ok","subagentErrorCode":"e",)"
      R"("subagentRetryable":true,"profile":{"model":"m"},"execution":{"supportsAndAnd":false,)"
      R"("exitCode":0},"diagnostic":)" +
          *diagnostic + "}}");
}

TEST(WireGoldenTest, ExtensionViews) {
  event::Event e;
  e.Kind = Kind::kExtensionStatus;
  e.Extension = event::ExtensionSurfacePayload{
      .PluginId = "pl",
      .SurfaceId = "sf",
      .SessionId = "s",
      .Generation = 2,
      .Kind = "card",
      .Card = event::ExtensionCardView{.Title = "T",
                                       .Markdown = "**m**",
                                       .Text = "x",
                                       .Fields = {{.Key = "k", .Value = "v"}},
                                       .Progress = 0,
                                       .Actions = {{.ActionId = "go", .Label = "Go"}}},
      .Form = event::ExtensionFormView{.Title = "F",
                                       .Fields = {{.Key = "a",
                                                   .Label = "A",
                                                   .Kind = "text",
                                                   .Options = {"x"},
                                                   .Default = R"({ "z": 1, "a": "<b>" })",
                                                   .Required = true},
                                                  {.Key = "b", .Default = "NaN"},  // left out
                                                  {.Key = "c"}}},
      .Notification = event::ExtensionNotificationView{.Title = "N", .Body = "B"}};
  EXPECT_EQ(
      Marshal(ToWire(e)),
      R"({"kind":"extension_status","extension":{"pluginId":"pl","surfaceId":"sf",)"
      R"("sessionId":"s","generation":2,"kind":"card","card":{"title":"T","markdown":"**m**",)"
      R"("text":"x","fields":[{"key":"k","value":"v"}],"progress":0,"actions":[{"actionId":"go",)"
      R"("label":"Go"}]},"form":{"title":"F","fields":[{"key":"a","label":"A","kind":"text",)"
      R"("options":["x"],"default":{"z":1,"a":"\u003cb\u003e"},"required":true},{"key":"b"},)"
      R"({"key":"c"}]},"notification":{"title":"N","body":"B"}}})");
}

TEST(WireGoldenTest, StringsAreEscapedLikeEveryStoredJson) {
  event::Event e;
  e.Kind = Kind::kText;
  e.Text = "q\"b\\n\n\t\x01<>&\u2028\u2029 é 世 \xff";
  EXPECT_EQ(
      Marshal(ToWire(e)),
      R"({"kind":"text","text":"q\"b\\n\n\t\u0001\u003c\u003e\u0026\u2028\u2029 é 世 \ufffd"})");
}

TEST(WireGoldenTest, CompletionSummaryAndWorkspaceRename) {
  event::Event e;
  e.Kind = Kind::kWorkspaceChanged;
  e.Workspace = event::WorkspaceChangedPayload{
      .Revisions = {.Content = 1, .Tree = 2, .WorkingTree = 3, .GitMeta = 4, .Session = 5},
      .Changes = {{.Path = "b", .OldPath = "a", .Op = "rename"}},
      .AllPaths = true,
      .WatchState = "polling"};
  EXPECT_EQ(Marshal(ToWire(e)),
            R"({"kind":"workspace_changed","workspace":{"revisions":{"content":1,"tree":2,)"
            R"("workingTree":3,"gitMeta":4,"session":5},"changes":[{"path":"b","oldPath":"a",)"
            R"("op":"rename"}],"allPaths":true,"source":"","watchState":"polling"}})");
}

TEST(WireGoldenTest, SessionCurrentIsWrittenWhenTheServerSetsIt) {
  Event wire;
  wire.Kind = "session_changed";
  wire.SessionPath = "/a.jsonl";
  wire.SessionCurrent = true;
  EXPECT_EQ(Marshal(wire),
            R"({"kind":"session_changed","sessionPath":"/a.jsonl","sessionCurrent":true})");
}

TEST(WireDecodeTest, WrongTypesAreRefused) {
  struct Case {
    std::string Name;
    std::string Json;
  };
  const Case cases[] = {
      {"not json", "{"},
      {"not an object", "[]"},
      {"kind a number", R"({"kind":5})"},
      {"negative seq", R"({"kind":"text","seq":-1})"},
      {"tool a string", R"({"kind":"tool_result","tool":"x"})"},
      {"options not an array",
       R"({"kind":"ask_request","ask":{"id":"a","questions":[{"options":{}}]}})"},
      {"fractional count", R"({"kind":"usage","usage":{"promptTokens":1.5}})"},
  };
  for (const Case& c : cases) EXPECT_FALSE(UnmarshalEvent(c.Json).has_value()) << c.Name;

  base::Result<Event> lenient = UnmarshalEvent(R"({"text":null,"unknown":[1],"kind":"text"})");
  ASSERT_TRUE(lenient.has_value()) << lenient.error().Message();
  EXPECT_EQ(lenient->Kind, "text");
  EXPECT_EQ(lenient->Text, "");
}

}  // namespace
}  // namespace quillmar::eventwire
