#include <gtest/gtest.h>

#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/script.h"
#include "provider/fakevendor/server.h"

namespace quillmar::provider::fakevendor {
namespace {

// The data payloads of an event stream, parsed.
std::vector<nlohmann::json> Payloads(const std::vector<std::string>& events,
                                     std::string* names = nullptr) {
  std::vector<nlohmann::json> out;
  for (const std::string& event : events) {
    EXPECT_TRUE(event.ends_with("\n\n")) << event;
    size_t data = event.find("data: ");
    EXPECT_NE(data, std::string::npos) << event;
    if (names != nullptr && event.starts_with("event: ")) {
      *names += event.substr(7, event.find('\n') - 7) + " ";
    }
    std::string payload = event.substr(data + 6, event.size() - data - 8);
    if (payload == "[DONE]") continue;
    out.push_back(nlohmann::json::parse(payload));
  }
  return out;
}

Answer ToolAnswer() {
  Answer answer;
  answer.ReasoningPieces = {"think ", "more"};
  answer.ReasoningSignature = "sig";
  answer.TextPieces = {"Hel", "lo"};
  answer.ToolCalls.push_back({"call_1", "read_file", {"{\"path\":", "\"a.txt\"}"}});
  answer.CachedTokens = 4;
  return answer;
}

TEST(ProtocolsTest, ChatCompletionStream) {
  std::vector<std::string> events = ChatCompletionEvents(ToolAnswer());
  EXPECT_EQ(events.back(), "data: [DONE]\n\n");
  std::vector<nlohmann::json> payloads = Payloads(events);
  std::string text, reasoning, arguments;
  int usage_payloads = 0;
  for (const auto& p : payloads) {
    if (p["choices"].empty()) {
      EXPECT_EQ(p["usage"]["prompt_tokens_details"]["cached_tokens"], 4);
      ++usage_payloads;
      continue;
    }
    const auto& delta = p["choices"][0]["delta"];
    text += delta.value("content", "");
    reasoning += delta.value("reasoning_content", "");
    if (delta.contains("tool_calls"))
      arguments += delta["tool_calls"][0]["function"].value("arguments", "");
  }
  EXPECT_EQ(text, "Hello");
  EXPECT_EQ(reasoning, "think more");
  EXPECT_EQ(arguments, R"({"path":"a.txt"})");
  EXPECT_EQ(usage_payloads, 1);
  EXPECT_EQ(payloads[payloads.size() - 2]["choices"][0]["finish_reason"], "tool_calls");
  auto whole = nlohmann::json::parse(ChatCompletionJson(TextAnswer("hi")));
  EXPECT_EQ(whole["choices"][0]["message"]["content"], "hi");
  EXPECT_EQ(whole["choices"][0]["finish_reason"], "stop");
}

TEST(ProtocolsTest, MessagesStream) {
  std::string names;
  std::vector<nlohmann::json> payloads = Payloads(MessagesEvents(ToolAnswer()), &names);
  EXPECT_EQ(names,
            "message_start content_block_start content_block_delta content_block_delta "
            "content_block_delta content_block_stop content_block_start content_block_delta "
            "content_block_delta content_block_stop content_block_start content_block_delta "
            "content_block_delta content_block_stop message_delta message_stop ");
  EXPECT_EQ(payloads[0]["message"]["usage"]["input_tokens"], 10);
  EXPECT_EQ(payloads[4]["delta"]["signature"], "sig");
  EXPECT_EQ(payloads[10]["content_block"]["name"], "read_file");
  EXPECT_EQ(payloads[14]["delta"]["stop_reason"], "tool_use");
  auto whole = nlohmann::json::parse(MessagesJson(ToolAnswer()));
  EXPECT_EQ(whole["content"][2]["input"]["path"], "a.txt");
}

TEST(ProtocolsTest, ResponsesStream) {
  std::string names;
  std::vector<nlohmann::json> payloads = Payloads(ResponsesEvents(ToolAnswer()), &names);
  EXPECT_TRUE(names.starts_with("response.created ")) << names;
  EXPECT_TRUE(names.ends_with("response.completed ")) << names;
  for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(payloads[i]["sequence_number"], i);
  const auto& completed = payloads.back()["response"];
  EXPECT_EQ(completed["status"], "completed");
  EXPECT_EQ(completed["output"].size(), 3u);
  EXPECT_EQ(completed["output"][2]["arguments"], R"({"path":"a.txt"})");
  EXPECT_EQ(completed["usage"]["input_tokens_details"]["cached_tokens"], 4);

  // Unfinished: the same events up to the last text delta, then nothing.
  Answer unfinished = ToolAnswer();
  unfinished.ResponsesUnfinished = true;
  std::string cut;
  Payloads(ResponsesEvents(unfinished), &cut);
  EXPECT_TRUE(cut.ends_with("response.output_text.delta ")) << cut;
  EXPECT_TRUE(names.starts_with(cut)) << cut;
}

TEST(ProtocolsTest, ErrorBodies) {
  auto openai = nlohmann::json::parse(OpenAiErrorJson("no", "invalid_request_error"));
  EXPECT_EQ(openai["error"]["type"], "invalid_request_error");
  EXPECT_TRUE(openai["error"]["code"].is_null());
  auto anthropic = nlohmann::json::parse(AnthropicErrorJson("overloaded_error", "busy"));
  EXPECT_EQ(anthropic["type"], "error");
  EXPECT_EQ(anthropic["error"]["message"], "busy");
}

TEST(DefaultAnswerTest, ByPathAndStreamFlag) {
  RecordedRequest request;
  request.Path = "/v1/responses";
  request.Body = R"({"model":"gpt-x","stream":true})";
  Response streamed = DefaultAnswer(request);
  EXPECT_TRUE(streamed.Chunked);
  EXPECT_NE(streamed.Parts.back().Data.find("response.completed"), std::string::npos);
  request.Body = R"({"model":"gpt-x"})";
  Response whole = DefaultAnswer(request);
  EXPECT_FALSE(whole.Chunked);
  EXPECT_EQ(nlohmann::json::parse(whole.Parts[0].Data)["model"], "gpt-x");
  request.Path = "/nowhere";
  EXPECT_EQ(DefaultAnswer(request).Status, 404);
}

TEST(ScriptTest, ParsesRepliesAndRefusesBadOnes) {
  auto replies = ParseScript(R"([
    {"path": "/v1/chat/completions", "status": 429, "headers": {"Retry-After": "2"}, "body": "{}"},
    {"path": "/v1/messages", "events": ["event: ping\ndata: {}\n\n"],
     "parts": [{"stall_ms": 20}, {"data": "x"}, {"tear": true}]}
  ])");
  ASSERT_TRUE(replies.has_value()) << replies.error().Message();
  ASSERT_EQ(replies->size(), 2u);
  EXPECT_EQ((*replies)[0].Response.Status, 429);
  EXPECT_EQ((*replies)[0].Response.Headers.back().second, "2");
  const Response& second = (*replies)[1].Response;
  ASSERT_EQ(second.Parts.size(), 4u);
  EXPECT_EQ(second.Parts[1].Kind, Part::Kind::kStall);
  EXPECT_EQ(second.Parts[3].Kind, Part::Kind::kTear);

  struct Case {
    const char* Script;
    const char* Error;
  } bad[] = {
      {"{}", "script: want a JSON array of replies"},
      {R"([{"status":200}])", "script: reply 1: \"path\" is required"},
      {R"([{"path":"/x","headers":{"A":"b\r\nInjected: 1"}}])",
       "script: reply 1: header names and values must not hold line breaks"},
      {R"([{"path":"/x","parts":[{"jump":1}]}])",
       "script: reply 1: a part is one of data, stall_ms, tear or reset"},
      {R"([{"path":"/x","status":"200"}])", "script: reply 1: \"status\" must be an integer"},
  };
  for (const auto& c : bad) {
    auto got = ParseScript(c.Script);
    ASSERT_FALSE(got.has_value()) << c.Script;
    EXPECT_EQ(got.error().Message(), c.Error) << c.Script;
  }
}

TEST(ServerTest, ListensOnLoopbackAndClosesTwice) {
  auto server = Server::Start();
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  EXPECT_GT((*server)->Port(), 0);
  EXPECT_TRUE((*server)->BaseUrl().starts_with("http://127.0.0.1:"));
  EXPECT_FALSE((*server)->WaitForRequests(1, std::chrono::milliseconds(1)));
  (*server)->Close();
  (*server)->Close();
}

}  // namespace
}  // namespace quillmar::provider::fakevendor
