// A wire event with every field, and every field of every nested record, set
// to a value other than its default must read back equal as a whole: a field
// that the writer drops or the reader forgets would come back empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json.h"
#include "billing/money.h"
#include "billing/quote.h"
#include "eventwire/wire_json.h"

namespace quillmar::eventwire {
namespace {

FailureDiagnostic FullDiagnostic(std::string_view code) {
  return FailureDiagnostic{.Kind = "provider",
                           .Code = std::string(code),
                           .Category = "quota",
                           .Severity = "warning",
                           .Status = 429,
                           .TraceId = "trace-9",
                           .Retryable = true,
                           .RetryAfterMs = 1500};
}

billing::CostQuote FullQuote() {
  billing::RateSnapshot rate{.Base = "USD",
                             .Quote = "CNY",
                             .Rate = 7.25,
                             .Source = "official",
                             .AsOf = "2024-02-29",
                             .Stale = true};
  billing::Valuation valuation{.Money = {.Amount = "0.0725", .Currency = "CNY"},
                               .Basis = "official_table",
                               .Source = "catalog",
                               .AsOf = "2024-02-29",
                               .Rate = rate,
                               .Stale = true};
  return billing::CostQuote{
      .Original = {.Amount = "0.01", .Currency = "USD"},
      .OriginalTotals = {{.Amount = "0.01", .Currency = "USD"}, {.Amount = "2", .Currency = "EUR"}},
      .Valuations = {{"CNY", valuation}},
      .Selected = billing::Money{.Amount = "0.0725", .Currency = "CNY"},
      .BillingMode = "payg",
      .Estimated = true,
      .CostComplete = true,
      .DisplayComplete = true,
      .Complete = true,
      .DisplayStatus = "matched",
      .AggregateMode = "single_currency",
      .ModelRef = "acme/x",
      .UsageSource = "subagent",
      .PricingFingerprint = "fp",
      .RateDate = "2024-02-29",
      .RateBand = "off_peak",
      .RatedAt = "2024-02-29T23:59:59Z",
      .IncompleteReason = "none",
      .LegacyEstimate = true,
      .CatalogSource = "builtin"};
}

CacheDiagnostics FullCacheDiagnostics() {
  return CacheDiagnostics{
      .PrefixHash = "ph",
      .PrefixChanged = true,
      .PrefixChangeReasons = {"tools", "system"},
      .SystemHash = "sh",
      .ToolsHash = "th",
      .LogRewriteVersion = 3,
      .ToolSchemaTokens = 4,
      .CacheMissTokens = 5,
      .CacheHitTokens = 6,
      .SessionContext = SessionContextDiagnostics{.Version = 2,
                                                  .Digest = "d",
                                                  .TargetRole = "executor",
                                                  .Reasons = {"memory"},
                                                  .Environment = {.Digest = "e", .Chars = 1},
                                                  .Workspace = {.Digest = "w", .Chars = 2},
                                                  .BackgroundMemory = {.Digest = "b", .Chars = 3},
                                                  .SkillsCatalog = {.Digest = "s", .Chars = 4}}};
}

Usage FullUsage() {
  return Usage{.PromptTokens = 1,
               .CompletionTokens = 2,
               .TotalTokens = 3,
               .CacheHitTokens = 4,
               .CacheMissTokens = 5,
               .ReasoningTokens = 6,
               .Estimated = true,
               .Source = "subagent",
               .CacheDiagnostics = FullCacheDiagnostics(),
               .SessionCacheHitTokens = 7,
               .SessionCacheMissTokens = 8,
               .ContextPromptTokens = 9,
               .ContextCompletionTokens = 10,
               .ContextReasoningTokens = 11,
               .ContextCacheHitTokens = 12,
               .ContextCacheMissTokens = 13,
               .Cost = 0.0725,
               .Currency = "\xC2\xA5",
               .CurrencyCode = "CNY",
               .CostUsd = 0.0725,
               .CostQuote = FullQuote(),
               .CostComplete = true,
               .DisplayComplete = true,
               .DisplayStatus = "matched",
               .AggregateMode = "single_currency",
               .OriginalTotals = {{.Amount = "-0.000000001", .Currency = "USD"}}};
}

Event FullWireEvent() {
  Event e;
  e.Kind = "turn_done";
  e.TurnId = "turn_0123456789abcdef0123456789abcdef";
  e.Seq = std::numeric_limits<uint64_t>::max();
  e.Status = "completed";
  e.Text = "text <&> \xE4\xB8\xAD";
  e.Detail = "detail\nline";
  e.Code = "session_reclaimed";
  e.Reasoning = "reasoning \"quoted\"";
  e.MemoryCitations = {{.Id = "m1",
                        .Source = "notes.md",
                        .LineStart = 3,
                        .LineEnd = 9,
                        .Note = "note",
                        .Kind = "fact"}};
  e.Level = "warn";
  e.Tool = Tool{.ID = "call_1",
                .Name = "bash",
                .Args = R"({"command":"make"})",
                .ResolvedName = "shell",
                .CapabilityId = "cap_1",
                .Output = "ok",
                .Err = "exit 2",
                .ReadOnly = true,
                .Truncated = true,
                .DurationMs = 11,
                .StartedAt = 1700000000000,
                .EndedAt = 1700000000011,
                .Partial = true,
                .ArgChars = 18,
                .Refreshed = true,
                .ParentId = "call_0",
                .AttemptId = "att_1",
                .SubagentRef = "sub_1",
                .SubagentStatus = "failed",
                .SubagentErrorCode = "timeout",
                .SubagentRetryable = true,
                .Diff = "@@ -1 +1 @@",
                .Added = 3,
                .Removed = 4,
                .Profile = Profile{.Model = "acme/x", .Effort = "high"},
                .Execution = ShellExecution{.Kind = "bash",
                                            .Shell = "/bin/bash",
                                            .ShellVersion = "5.2",
                                            .Platform = "linux",
                                            .SupportsAndAnd = true,
                                            .State = "failed",
                                            .FailurePhase = "run",
                                            .ExitCode = 0,
                                            .OutputTail = "tail",
                                            .MutationRisk = "low",
                                            .Verification = "test",
                                            .DurationMs = 10},
                .Diagnostic = FullDiagnostic("tool_failed")};
  e.Usage = FullUsage();
  e.Approval = Approval{.ID = "ap_1",
                        .Tool = "bash",
                        .Subject = "rm -rf build",
                        .Reason = "writes outside",
                        .Fresh = true,
                        .Kind = "write_access",
                        .Recovery = RecoveryApproval{.SourceAgent = "a",
                                                     .FailedTool = "b",
                                                     .FailedSummary = "c",
                                                     .Diagnosis = "d",
                                                     .NextTool = "e",
                                                     .NextAction = "f",
                                                     .ChangeKind = "g",
                                                     .ChangeRationale = "h",
                                                     .ReviewRationale = "i",
                                                     .PlanBefore = "j",
                                                     .PlanAfter = "k",
                                                     .CanGrantTask = true,
                                                     .TaskGrantScope = "l"},
                        .WriteAccess = WriteAccessApproval{.Directories = {"/tmp/a"},
                                                           .DisplayDirectories = {"~/a"},
                                                           .Justification = "j",
                                                           .BroadHomeAccess = true,
                                                           .OrdinaryPermissionNeeded = true,
                                                           .PersistAllowed = true}};
  e.Ask = Ask{.ID = "ask_1",
              .Questions = {{.ID = "q1",
                             .Header = "H",
                             .Prompt = "Which?",
                             .Kind = "choice",
                             .Placeholder = "pick",
                             .Required = true,
                             .Options = {{.Label = "A", .Description = "first"}},
                             .Multi = true}}};
  e.McpInteraction = McpInteraction{.ID = "mi_1",
                                    .Server = "docs",
                                    .Mode = "url",
                                    .Message = "open",
                                    .RequestedSchema = R"({"type":"object"})",
                                    .URL = "https://docs.example/auth",
                                    .ElicitationId = "el_1"};
  e.Compaction =
      Compaction{.Trigger = "overflow", .Messages = 12, .Summary = "sum", .Archive = "arc"};
  e.Maintenance = ContextMaintenance{.Status = "done",
                                     .Action = "prune",
                                     .Trigger = "pressure",
                                     .OperationId = "op_1",
                                     .InputTokens = 100,
                                     .ResultTokens = 40,
                                     .SavedTokens = 60,
                                     .AffectedToolResults = 2,
                                     .ProjectionVersion = std::numeric_limits<uint64_t>::max(),
                                     .CacheBreak = true,
                                     .Reason = "r"};
  e.Guardian = Guardian{.ID = "g1",
                        .Tool = "bash",
                        .Subject = "s",
                        .Outcome = "deny",
                        .RiskLevel = "high",
                        .UserAuthorization = "none",
                        .Rationale = "because",
                        .DurationMs = 42,
                        .Usage = Usage{.PromptTokens = 1,
                                       .CompletionTokens = 1,
                                       .TotalTokens = 2,
                                       .ReasoningTokens = 1,
                                       .Estimated = true}};
  e.DecisionReceipt = DecisionReceipt{
      .Id = "dr_1", .Kind = "approval", .Tool = "bash", .Subject = "ls", .Outcome = "approved"};
  e.Extension = ExtensionSurface{
      .PluginId = "pl",
      .SurfaceId = "sf",
      .SessionId = "ses",
      .Generation = std::numeric_limits<uint64_t>::max(),
      .Kind = "card",
      .Status = ExtensionStatus{.Label = "busy", .Detail = "d", .Severity = "warn", .Progress = 0},
      .Card = ExtensionCard{.Title = "t",
                            .Markdown = "**m**",
                            .Text = "x",
                            .Fields = {{.Key = "k", .Value = "v"}},
                            .Progress = 0.25,
                            .Actions = {{.ActionId = "act", .Label = "Go"}}},
      .Form = ExtensionForm{.Title = "f",
                            .Message = "m",
                            .Fields = {{.Key = "k",
                                        .Label = "L",
                                        .Kind = "select",
                                        .Options = {"a", "b"},
                                        .Default = R"({"a":[1,2]})",
                                        .Required = true}}},
      .Notification = ExtensionNotification{.Title = "n", .Body = "b", .Severity = "info"}};
  e.Err = "boom";
  e.Outcome = "final_readiness";
  e.Readiness = FinalReadiness{.Attempts = 2, .Missing = {"tests"}};
  e.ProtocolRecovery = ProtocolRecoveryAction{.Id = "pr_1"};
  e.Diagnostic = FullDiagnostic("rate_limited");
  e.Receipt =
      CompletionReceipt{.Verdict = "done",
                        .Changes = {{.Path = "a.cc", .Reviewed = true}},
                        .Verifications = {{.Command = "make test", .Passed = true, .Stale = true}},
                        .Gaps = {{.Kind = "review", .Detail = "unreviewed"}},
                        .Risks = {"high"}};
  // 0 is a value here: an absent checkpoint turn is the default.
  e.CheckpointTurn = 0;
  e.Recovery = RecoveryStatus{.Phase = "persisted_backoff",
                              .Reason = "rate limited",
                              .NextAttemptAt = 1700000000000,
                              .WaitedMs = 250,
                              .Waiting = true};
  e.RetryAttempt = 1;
  e.RetryMax = 3;
  e.RetryScope = "stream";
  e.StreamAttempt =
      StreamAttempt{.ID = "sa_1", .Action = "discard", .Attempt = 2, .Max = 4, .Reason = "x"};
  e.ItemId = "item_1";
  e.PromptKind = "ask";
  e.SessionPath = "/home/u/.quillmar/sessions/s.jsonl";
  e.SessionCurrent = true;
  e.SessionReset = true;
  e.Workspace = WorkspaceChanged{
      .Revisions = {.Content = 1, .Tree = 2, .WorkingTree = 3, .GitMeta = 4, .Session = 5},
      .Changes = {{.Path = "b", .OldPath = "a", .Op = "rename"}},
      .AllPaths = true,
      .Source = "watcher",
      .WatchState = "degraded"};
  e.Phase = "checking";
  e.Completion = CompletionSummary{.Preset = "p",
                                   .Verdict = "ok",
                                   .Mutations = 1,
                                   .ChecksPassed = 2,
                                   .ChecksFailed = 3,
                                   .ChecksSuppressed = 4,
                                   .Review = "done",
                                   .GapKinds = {"g"},
                                   .ConstraintDegraded = true,
                                   .Floor = "f",
                                   .Attention = true};
  return e;
}

TEST(WireRoundTripTest, EveryFieldSetReadsBackWhole) {
  const Event want = FullWireEvent();
  base::Result<std::string> text = MarshalEvent(want);
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  base::Result<Event> got = UnmarshalEvent(*text);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_TRUE(*got == want) << "wrote " << *text << "\nread back "
                            << MarshalEvent(*got).value_or("<unencodable>");

  // Every top-level key is written, so none of the fields above sits at a
  // value the writer leaves out.
  base::Result<nlohmann::json> parsed = base::ParseJson(*text);
  ASSERT_TRUE(parsed.has_value());
  for (const char* key : {"kind",
                          "turnId",
                          "seq",
                          "status",
                          "text",
                          "detail",
                          "code",
                          "reasoning",
                          "memoryCitations",
                          "level",
                          "tool",
                          "usage",
                          "approval",
                          "ask",
                          "mcpInteraction",
                          "compaction",
                          "maintenance",
                          "guardian",
                          "decisionReceipt",
                          "extension",
                          "err",
                          "outcome",
                          "readiness",
                          "protocolRecovery",
                          "diagnostic",
                          "receipt",
                          "checkpointTurn",
                          "recovery",
                          "retryAttempt",
                          "retryMax",
                          "retryScope",
                          "streamAttempt",
                          "itemId",
                          "promptKind",
                          "sessionPath",
                          "sessionCurrent",
                          "sessionReset",
                          "workspace",
                          "phase",
                          "completion"}) {
    EXPECT_TRUE(parsed->contains(key)) << key;
  }
  EXPECT_EQ(parsed->size(), 40u);
}

}  // namespace
}  // namespace quillmar::eventwire
