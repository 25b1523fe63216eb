#include "evidence/ledger.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"

namespace quillmar::evidence {
namespace {

TEST(ReceiptJson, FullReceiptGolden) {
  Receipt r;
  r.Sequence = 7;
  r.ToolName = "complete_step";
  r.Args = R"({ "step" : "2" })";
  r.Profile = "p";
  r.Success = true;
  r.Command = "go test ./...";
  r.Step = "2";
  r.StepProof = true;
  r.TodoStep = std::make_shared<const TodoStepMatch>(
      TodoStepMatch{true, 2, "Write <code>", "in_progress", "", "s2"});
  r.Paths = {"a.go", "b/c.go"};
  r.Read = true;
  r.Write = true;
  r.Mutation = true;
  r.DeliveryScope = WriteScope::kScratch;
  r.Todos = {TodoItem{"Plan", "completed", "Planning", 0, "s1"},
             TodoItem{"Step", "pending", "", 1, ""}};
  r.OutputBytes = 12;
  r.OutputDigest = "00112233445566778899aabbccddeeff";
  r.ExitCode = 0;
  r.Verification = "passed";
  r.PolicyFloor = "delivery";
  auto json = EncodeReceipt(r);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json,
            R"({"tool_name":"complete_step","args":{"step":"2"},"profile":"p","success":true,)"
            R"("command":"go test ./...","step":"2","step_proof":true,)"
            R"("todo_step":{"Found":true,"Index":2,"Content":"Write \u003ccode\u003e",)"
            R"("Status":"in_progress","ActiveForm":"","StepID":"s2"},)"
            R"("paths":["a.go","b/c.go"],"read":true,"write":true,"mutation":true,)"
            R"("todos":[{"content":"Plan","status":"completed","activeForm":"Planning",)"
            R"("step_id":"s1"},{"content":"Step","status":"pending","level":1}],)"
            R"("output_bytes":12,"output_digest":"00112233445566778899aabbccddeeff",)"
            R"("exit_code":0,"verification":"passed","policy_floor":"delivery"})");

  // Read back, every serialised field survives; sequence and scope do not.
  auto parsed = base::ParseJson(*json);
  ASSERT_TRUE(parsed);
  auto back = DecodeReceipt(*parsed, *json);
  ASSERT_TRUE(back) << back.error().Message();
  auto again = EncodeReceipt(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *json);
  EXPECT_EQ(back->Sequence, 0u);
  EXPECT_EQ(back->DeliveryScope, WriteScope::kWorkspace);
}

TEST(ReceiptJson, EmptyReceiptKeepsOnlyNameAndSuccess) {
  Receipt r;
  auto json = EncodeReceipt(r);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"tool_name":"","success":false})");
}

TEST(ReceiptFromToolCall, FlagsAndFieldsByTool) {
  struct Case {
    const char* Name;
    const char* Tool;
    const char* Args;
    bool ReadOnly;
    bool Read, Write, Mutation;
  } cases[] = {
      {"edit run read-only: write, no mutation", "edit_file", R"({"path":"a.go"})", true, false,
       true, false},
      {"bash read-only reads", "bash", R"({"command":"ls"})", true, true, false, false},
      {"todo_write neither", "todo_write", R"({"todos":[]})", true, false, false, false},
      {"complete_step neither", "complete_step", R"({"step":"1"})", true, false, false, false},
      {"read_file reads by name", "read_file", R"({"path":"a.go"})", false, true, false, true},
      {"array args", "write_file", R"([1,2])", false, false, true, true},
      {"bash writer", "bash", R"({"command":"rm x"})", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Receipt r = ReceiptFromToolCall(c.Tool, c.Args, true, c.ReadOnly);
    EXPECT_EQ(r.Read, c.Read);
    EXPECT_EQ(r.Write, c.Write);
    EXPECT_EQ(r.Mutation, c.Mutation);
    EXPECT_EQ(r.Args, c.Args);
  }

  Receipt paths = ReceiptFromToolCall("edit_file", R"({"path":"  a.go ","paths":[" b.go","a.go"]})",
                                      true, false);
  EXPECT_EQ(paths.Paths, (std::vector<std::string>{"a.go", " b.go", "a.go"}));
  EXPECT_EQ(ToolCallPaths(R"({"path":"  a.go ","paths":[" b.go","a.go"]})"),
            (std::vector<std::string>{"a.go", "b.go"}));

  Receipt bash = ReceiptFromToolCall("bash", R"({"command":"  go test ./... "})", true, false);
  EXPECT_EQ(bash.Command, "go test ./...");
  Receipt task = ReceiptFromToolCall("task", R"({"profile":" explore "})", true, false);
  EXPECT_EQ(task.Profile, "explore");
  Receipt step = ReceiptFromToolCall(
      "complete_step",
      R"({"step_id":"","step_index":3,"result":"done","evidence":[{"kind":"manual","summary":"checked"}]})",
      true, false);
  EXPECT_EQ(step.Step, "3");
  EXPECT_TRUE(step.StepProof);
  Receipt todos = ReceiptFromToolCall(
      "todo_write", R"({"todos":[{"Content":" a ","STATUS":"pending","extra":1}]})", true, false);
  ASSERT_EQ(todos.Todos.size(), 1u);
  EXPECT_EQ(todos.Todos[0].Content, "a");
  Receipt junk = ReceiptFromToolCall("bash", "not json", true, false);
  EXPECT_TRUE(junk.Command.empty());
  EXPECT_TRUE(junk.Paths.empty());
}

TEST(ReceiptObserveOutput, DigestOfTrimmedOutput) {
  Receipt r;
  r.ObserveOutput(" x ");
  EXPECT_EQ(r.OutputBytes, 1);
  // First 16 bytes of SHA-256("x").
  EXPECT_EQ(r.OutputDigest, "2d711642b726b04401627ca9fbac32f5");
  r.ObserveOutput(" \n\t ");
  EXPECT_EQ(r.OutputBytes, 0);
  EXPECT_EQ(r.OutputDigest, "");
}

TEST(Ledger, SequenceNumbersShareOneCounter) {
  Ledger ledger;
  ledger.Record(ReceiptFromToolCall("ls", "{}", true, true));
  EXPECT_EQ(ledger.ReceiptSequence(0), std::optional<uint64_t>{1});
  ledger.RecordTextObservation({99, "a.go", 1, {"h1"}});
  EXPECT_EQ(ledger.ObservationBoundary(), 2u);
  ASSERT_EQ(ledger.TextObservations().size(), 1u);
  EXPECT_EQ(ledger.TextObservations()[0].Sequence, 2u);

  // Ignored observations leave the counter alone.
  ledger.RecordTextObservation({0, "a.go", 0, {"h"}});
  ledger.RecordTextObservation({0, "", 1, {"h"}});
  ledger.RecordTextObservation({0, "a.go", 1, {}});
  EXPECT_EQ(ledger.ObservationBoundary(), 2u);

  EXPECT_EQ(ledger.ReceiptSequence(1), std::nullopt);
  EXPECT_EQ(ledger.ReceiptSequence(-1), std::nullopt);
  EXPECT_TRUE(ledger.ReceiptsSince(5).empty());
  EXPECT_EQ(ledger.ReceiptsSince(-3).size(), 1u);

  ledger.Reset();
  EXPECT_EQ(ledger.Len(), 0);
  ledger.Record(ReceiptFromToolCall("ls", "{}", true, true));
  EXPECT_EQ(ledger.ReceiptSequence(0), std::optional<uint64_t>{1});
}

TEST(Ledger, RecordNormalisesAndResolvesTodoStep) {
  Ledger ledger;
  Receipt lone = ReceiptFromToolCall("complete_step", R"({"step":"1"})", true, false);
  ledger.Record(lone);
  EXPECT_EQ(ledger.Receipts()[0].TodoStep, nullptr);

  ledger.Record(ReceiptFromToolCall(
      "todo_write",
      R"({"todos":[{"content":"Plan it","status":"completed"},{"content":"Write the code","status":"in_progress","step_id":"w"}]})",
      true, false));
  Receipt edit = ReceiptFromToolCall("edit_file", R"({"path":" ./Src//Util.go "})", true, false);
  edit.Command = "  x  ";
  ledger.Record(edit);
  ledger.Record(ReceiptFromToolCall("complete_step", R"({"step":" 2 "})", true, false));
  ledger.Record(ReceiptFromToolCall("complete_step", R"({"step_id":"w"})", true, false));

  std::vector<Receipt> rs = ledger.Receipts();
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(rs[2].Paths, (std::vector<std::string>{"src/util.go"}));
  EXPECT_EQ(rs[2].Command, "x");
  ASSERT_NE(rs[3].TodoStep, nullptr);
  EXPECT_EQ(rs[3].TodoStep->Index, 2);
  EXPECT_EQ(rs[3].TodoStep->Content, "Write the code");
  ASSERT_NE(rs[4].TodoStep, nullptr);
  EXPECT_EQ(rs[4].TodoStep->StepId, "w");
}

TEST(Ledger, BackgroundLeasesAreNotedOnce) {
  Ledger ledger;
  EXPECT_TRUE(ledger.NoteBackgroundLease("s1", "j1"));
  EXPECT_FALSE(ledger.NoteBackgroundLease("s1", "j1"));
  EXPECT_TRUE(ledger.NoteBackgroundLease("s2", "j1"));
  EXPECT_EQ(ledger.BackgroundLeases().size(), 2u);
  ledger.ResetBackgroundLeases();
  EXPECT_TRUE(ledger.BackgroundLeases().empty());
}

TEST(Ledger, MergeChildSkipsBookkeepingTools) {
  ChildEvidenceSummary child;
  for (const char* tool : {"ask", "todo_write", "complete_step", "complete_subtask"}) {
    child.Receipts.push_back(ReceiptFromToolCall(tool, "{}", true, false));
  }
  Ledger ledger;
  ledger.MergeChild(child);
  EXPECT_EQ(ledger.Len(), 0);
  child.Receipts.push_back(ReceiptFromToolCall("write_file", R"({"path":"A.go"})", true, false));
  ledger.Record(ReceiptFromToolCall("ls", "{}", true, true));
  ledger.MergeChildren({child});
  ASSERT_EQ(ledger.Len(), 2);
  EXPECT_EQ(ledger.Receipts()[1].Sequence, 2u);
  EXPECT_EQ(ledger.Receipts()[1].Paths, (std::vector<std::string>{"a.go"}));
}

TEST(ChildEvidenceSummary, PathsSortedAndDeduplicated) {
  ChildEvidenceSummary s;
  auto add = [&](bool success, bool mutation, std::vector<std::string> paths) {
    Receipt r;
    r.Success = success;
    r.Mutation = mutation;
    r.Paths = std::move(paths);
    s.Receipts.push_back(r);
  };
  add(true, true, {"b", "a"});
  add(true, true, {"b", ""});
  add(false, true, {"failed"});
  add(true, false, {"read"});
  EXPECT_TRUE(s.HasMutation());
  EXPECT_EQ(s.MutationPaths(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.EvidencePaths(), (std::vector<std::string>{"a", "b", "read"}));
}

TEST(FinalReadinessCheckpoint, KeepsRecoveryArgumentsOnlyAndRoundTrips) {
  Ledger ledger;
  ledger.Record(
      ReceiptFromToolCall("bash", R"({"command":"go test ./...","timeout":5})", true, false));
  ledger.Record(ReceiptFromToolCall("bash", R"({"command":"  "})", true, false));
  ledger.Record(ReceiptFromToolCall("read_file", R"({"path":"a.go"})", true, true));
  ledger.Record(
      ReceiptFromToolCall("complete_subtask", R"({"summary":"ok","done":1.0})", true, false));
  FinalReadinessCheckpoint cp = ledger.FinalReadinessCheckpoint();
  ASSERT_EQ(cp.Receipts.size(), 4u);
  EXPECT_EQ(cp.Receipts[0].Args, R"({"command":"go test ./..."})");
  EXPECT_EQ(cp.Receipts[1].Args, "");
  EXPECT_EQ(cp.Receipts[2].Args, "");
  EXPECT_EQ(cp.Receipts[3].Args, R"({"summary":"ok","done":1.0})");

  auto json = EncodeFinalReadinessCheckpoint(cp);
  ASSERT_TRUE(json);
  auto back = DecodeFinalReadinessCheckpoint(*json);
  ASSERT_TRUE(back) << back.error().Message();
  // The arguments come back byte for byte (key order and number tokens), so
  // a repeated call is still recognised as one after a recovery.
  ASSERT_EQ(back->Receipts.size(), 4u);
  EXPECT_EQ(back->Receipts[0].Args, R"({"command":"go test ./..."})");
  EXPECT_EQ(back->Receipts[3].Args, R"({"summary":"ok","done":1.0})");
  Ledger fresh;
  fresh.Record(ReceiptFromToolCall("ls", "{}", true, true));
  EXPECT_TRUE(fresh.RestoreFinalReadinessCheckpoint(*back));
  ASSERT_EQ(fresh.Len(), 4);
  EXPECT_EQ(fresh.Receipts()[0].Sequence, 1u);
  EXPECT_EQ(fresh.Receipts()[0].Command, "go test ./...");
  EXPECT_EQ(fresh.Receipts()[2].Paths, (std::vector<std::string>{"a.go"}));

  auto empty = EncodeFinalReadinessCheckpoint({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{}");
  EXPECT_FALSE(DecodeFinalReadinessCheckpoint(R"({"receipts":[{"success":"yes"}]})"));
}

TEST(Ledger, ConcurrentRecordsGetDistinctSequences) {
  Ledger ledger;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        ledger.Record(ReceiptFromToolCall("ls", "{}", true, true));
        ledger.RecordTextObservation({0, "f", 1, {"h"}});
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<uint64_t> seen;
  for (const Receipt& r : ledger.Receipts()) seen.push_back(r.Sequence);
  for (const TextObservation& o : ledger.TextObservations()) seen.push_back(o.Sequence);
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 800u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
}

}  // namespace
}  // namespace quillmar::evidence
