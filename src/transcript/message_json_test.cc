#include <gtest/gtest.h>

#include "transcript/message.h"

namespace quillmar::transcript {
namespace {

std::string Marshal(const Message& m) {
  auto out = MarshalMessage(m);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.value_or("");
}

TEST(MessageJsonTest, OmitsEmptyKeysAndKeepsRequiredOnes) {
  struct Case {
    const char* Name;
    Message Message;
    const char* Want;
  };
  Message role_only;
  role_only.Role = "user";
  Message tool_result;
  tool_result.Role = "tool";
  tool_result.ToolCallId = "call_1";
  tool_result.Name = "read_file";
  Message call;
  call.Role = "assistant";
  call.ToolCalls.push_back(ToolCall{});
  ToolCall resolved;
  resolved.Id = "c";
  resolved.Name = "n";
  resolved.Arguments = "{}";
  resolved.ResolvedReadOnly = false;
  Message resolved_call;
  resolved_call.Role = "assistant";
  resolved_call.ToolCalls.push_back(resolved);
  Message vision;
  vision.Role = "user";
  vision.VisionSummary = VisionSummary{};
  Message execution;
  execution.Role = "tool";
  execution.ToolExecution = ToolExecution{};
  execution.ToolExecution->ExitCode = 0;
  Message escapes;
  escapes.Role = "user";
  escapes.Content = "<a & b>\u2028";

  const Case cases[] = {
      {"role only", role_only, R"({"role":"user"})"},
      {"tool result without text", tool_result,
       R"({"role":"tool","tool_call_id":"call_1","name":"read_file"})"},
      {"empty tool call keeps its three keys", call,
       R"({"role":"assistant","tool_calls":[{"id":"","name":"","arguments":""}]})"},
      {"resolved read-only false is written", resolved_call,
       R"({"role":"assistant","tool_calls":[{"id":"c","name":"n","arguments":"{}","resolved_read_only":false}]})"},
      {"vision summary writes every key", vision,
       R"({"role":"user","vision_summary":{"version":0,"prompt_version":"","model_ref":"","image_digests":null,"summary":"","created_at":0}})"},
      {"tool execution always writes supportsAndAnd, exit code 0 kept", execution,
       R"({"role":"tool","tool_execution":{"supportsAndAnd":false,"exitCode":0}})"},
      {"html and separators escaped", escapes,
       R"({"role":"user","content":"\u003ca \u0026 b\u003e\u2028"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Marshal(c.Message), c.Want) << c.Name;
}

TEST(MessageJsonTest, FullMessageKeepsKeyOrderAndRawMembers) {
  const std::string line =
      R"({"role":"assistant","origin":"host","content":"done","raw_content":"r","provider_content":"p",)"
      R"("images":["data:image/png;base64,AA=="],"reasoning_content":"think","reasoning_id":"rs_1",)"
      R"("reasoning_status":"completed","reasoning_signature":"sig","reasoning_state":"complete",)"
      R"("thinking_blocks":[{"type":"thinking","thinking":"t","signature":"s"},{"type":"redacted_thinking","data":"xx"}],)"
      R"("tool_calls":[{"write_intents":[{"path":"a.txt","n":1.50}],"id":"call_1","name":"edit_file","arguments":"{\"path\":\"a\"}",)"
      R"("thought_signature":"ts","diff":"-a\n+b","added":1,"removed":1,"resolved_name":"edit","capability_id":"cap","resolved_read_only":true}],)"
      R"("responses_items":[{"type":"reasoning","id":"rs_1","summary":[]}],)"
      R"("server_search":[{"sources_status":"ok","id":"ws_1","query":"q","results":[{"title":"T","url":"https://x"}],"raw":{"k":[1,2]}}],)"
      R"("tool_call_id":"tc","name":"nm","memoryCitations":[{"id":"m1","source":"MEMORY.md","lineStart":3,"lineEnd":4,"note":"n","kind":"fact"}],)"
      R"("workDurationMs":1234,"createdAt":1700000000000,"edited":true,"original":"orig","local_only":true,)"
      R"("decision_receipt":{"id":"d1","kind":"approval","tool":"bash","subject":"ls","outcome":"allow"},)"
      R"("decision_receipts":[{"id":"d2","kind":"k","outcome":"deny"}],)"
      R"("interrupted_turn":{"write_checks":[{"call_id":"c","path":"p","state":"s"}],"satisfied_writes":1,"pending":2,)"
      R"("completed_tools":[{"id":"1","name":"a","files":["f"],"added":2,"removed":3}],"interrupted_tools":["x"],)"
      R"("not_started_tools":[{"name":"b"}],"unknown_tools":[{"name":"c"}],"dropped_partial_text":true,"dropped_partial_reasoning":true},)"
      R"("final_readiness_recovery":{"pending":true,"missing":["tests"],"checkpoint":{"a":1}},)"
      R"("protocol_recovery":{"version":1,"id":"pr"},"provider_backoff":{"until":5},)"
      R"("tool_execution":{"kind":"shell","shell":"bash","shellVersion":"5","platform":"linux","supportsAndAnd":true,"state":"exited",)"
      R"("failurePhase":"run","exitCode":2,"outputTail":"err","mutationRisk":"low","verification":"none","durationMs":10},)"
      R"("tool_run_state":"completed",)"
      R"("mcp_app":{"server":"s","tool":"t","generation":18446744073709551615,"resourceUri":"ui://x","csp":{"img-src":["a"],"connect-src":["b"]},"rawResult":{"x":true},"structured":[1]},)"
      R"("vision_summary":{"version":1,"prompt_version":"image-summary-v1","model_ref":"m","image_digests":["d"],"summary":"s","created_at":9}})";
  auto message = UnmarshalMessage(line);
  ASSERT_TRUE(message.has_value()) << message.error().Message();
  EXPECT_EQ(message->ToolCalls.at(0).WriteIntents.at(0), R"({"path":"a.txt","n":1.50})");
  EXPECT_EQ(message->ServerSearch.at(0).Raw, R"({"k":[1,2]})");
  EXPECT_EQ(message->McpApp->Generation, UINT64_MAX);
  EXPECT_EQ(message->ToolExecution->ExitCode, 2);
  // Map keys come out in byte order; everything else exactly as read.
  std::string want = line;
  want.replace(want.find(R"({"img-src":["a"],"connect-src":["b"]})"), 37,
               R"({"connect-src":["b"],"img-src":["a"]})");
  EXPECT_EQ(Marshal(*message), want);
}

TEST(MessageJsonTest, ReadsKeysInAnyOrderAndIgnoresUnknownOnes) {
  auto message = UnmarshalMessage(
      R"({ "future_key": {"x": [1, 2]}, "content" : "hi", "role": "user", "responses_items": [ {"a": 1} , 2 ] })");
  ASSERT_TRUE(message.has_value()) << message.error().Message();
  EXPECT_EQ(message->Role, "user");
  EXPECT_EQ(message->Content, "hi");
  EXPECT_EQ(message->ResponsesItems, (std::vector<RawJson>{R"({"a": 1})", "2"}));
  EXPECT_EQ(Marshal(*message), R"({"role":"user","content":"hi","responses_items":[{"a":1},2]})");
}

TEST(MessageJsonTest, RejectsWrongTypes) {
  for (const char* bad : {R"({"role":5})", R"({"role":"user","images":"x"})",
                          R"({"role":"user","createdAt":1.5})", "[1]", "not json"}) {
    EXPECT_FALSE(UnmarshalMessage(bad).has_value()) << bad;
  }
}

TEST(ProtocolRecoveryRecordJsonTest, KeyOrder) {
  ProtocolRecoveryRecord record;
  record.Version = 1;
  record.Id = "pr_1";
  record.State = "pending";
  record.Run = 7;
  auto out = MarshalProtocolRecoveryRecord(record);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(
      *out,
      R"({"version":1,"id":"pr_1","state":"pending","scope":"","fingerprint":"","prefix":0,"count":0,"anchor":"","run":7})");
  auto back = UnmarshalProtocolRecoveryRecord(*out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);
}

}  // namespace
}  // namespace quillmar::transcript
