#include "provider/responses/request_body.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "provider/failures.h"
#include "provider/responses/client.h"

namespace quillmar::provider::responses {
namespace {

constexpr const char* kOpenAi = "https://api.openai.com/v1";
constexpr const char* kDeepSeek = "https://api.deepseek.com/v1";
constexpr const char* kMiMo = "https://api.xiaomimimo.com/v1";
constexpr const char* kStepFun = "https://api.stepfun.com/v1";
constexpr const char* kOther = "https://llm.example.com/v1";

constexpr const char* kEncrypted =
    R"({"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"gAAA","summary":[]})";
constexpr const char* kSearch =
    R"({"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","query":"q"}})";

std::shared_ptr<Client> ClientAt(std::string base_url, provider::Settings settings = {},
                                 std::string model = "m") {
  Config config;
  config.Name = "p";
  config.BaseUrl = std::move(base_url);
  config.Model = std::move(model);
  config.Effort = settings.Effort;
  config.WebSearch = settings.WebSearch;
  config.Mode = settings.Mode;
  config.ReasoningProtocol = settings.ReasoningProtocol;
  config.Vision = settings.Vision;
  config.ClientWebSearch = settings.ClientWebSearch;
  config.RejectRedirects = settings.RejectRedirects;
  return New(std::move(config));
}

std::string Body(const Client& client, const Request& request) {
  base::Result<std::string> text = base::EncodeJson(BuildRequestBody(client, request).Object);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

transcript::Message User(std::string content) {
  return transcript::Message{.Role = "user", .Content = std::move(content)};
}

TEST(RequestBodyTest, GoldenBodies) {
  transcript::Message assistant{.Role = "assistant", .Content = "", .ReasoningContent = "plan"};
  assistant.ToolCalls = {
      transcript::ToolCall{.Id = "call_1", .Name = "read", .Arguments = R"({"p":"a"})"},
      transcript::ToolCall{.Id = "call_2", .Name = "list", .Arguments = "{}"}};
  transcript::Message stored_reasoning{
      .Role = "assistant", .Content = "done", .ReasoningContent = "plan"};
  stored_reasoning.ResponsesItems = {kSearch, kEncrypted, "{broken"};
  transcript::Message with_image = User("look");
  with_image.Images = {"data:image/png;base64,AAAA", "file-api-abc", "https://x.example/a.PNG?v=1",
                       "ftp://x.example/a.png"};
  transcript::Message only_bad_image = User("");
  only_bad_image.Images = {"not an image"};

  struct Case {
    const char* Name;
    std::shared_ptr<Client> Client;
    Request Request;
    const char* Body;
  } cases[] = {
      {"system becomes instructions", ClientAt(kOpenAi),
       Request{.Messages = {{.Role = "system", .Content = "be <brief> & kind"}, User("hi")}},
       R"({"model":"m","stream":true,"instructions":"be \u003cbrief\u003e \u0026 kind","input":[{"role":"user","content":"hi"}]})"},
      {"empty system is dropped", ClientAt(kOpenAi),
       Request{.Messages = {{.Role = "system"}, User("hi")}},
       R"({"model":"m","stream":true,"input":[{"role":"user","content":"hi"}]})"},
      {"effort auto", ClientAt(kOpenAi, {.Effort = "Auto"}), Request{.Messages = {User("hi")}},
       R"({"model":"m","stream":true,"input":[{"role":"user","content":"hi"}]})"},
      {"effort off", ClientAt(kOpenAi, {.Effort = "off"}),
       Request{.Messages = {User("hi")}, .EffortOverride = "high"},
       R"({"model":"m","stream":true,"reasoning":{"effort":"none"},"input":[{"role":"user","content":"hi"}]})"},
      {"deepseek pro xhigh", ClientAt(kDeepSeek, {.Effort = "xhigh"}, "DeepSeek-V4-Pro"),
       Request{.Messages = {User("hi")}},
       R"({"model":"DeepSeek-V4-Pro","stream":true,"reasoning":{"effort":"high"},"input":[{"role":"user","content":"hi"}]})"},
      {"deepseek other model", ClientAt(kDeepSeek, {.Effort = "xhigh"}, "r2"),
       Request{.Messages = {User("hi")}},
       R"({"model":"r2","stream":true,"reasoning":{"effort":"xhigh"},"input":[{"role":"user","content":"hi"}]})"},
      {"mimo budget, no temperature", ClientAt(kMiMo, {.Effort = "max"}),
       Request{.Messages = {User("hi")}, .Temperature = 0.5},
       R"({"model":"m","stream":true,"reasoning":{"effort":"max"},"max_output_tokens":65536,"input":[{"role":"user","content":"hi"}]})"},
      {"negative budget", ClientAt(kMiMo), Request{.Messages = {User("hi")}, .MaxTokens = -1},
       R"({"model":"m","stream":true,"input":[{"role":"user","content":"hi"}]})"},
      {"format and temperature", ClientAt(kOther),
       Request{.Messages = {User("hi")},
               .Temperature = 0.25,
               .MaxTokens = 100,
               .ResponseFormat = ResponseFormat{.Type = "json_object"}},
       R"({"model":"m","stream":true,"max_output_tokens":100,"text":{"format":{"type":"json_object"}},"temperature":0.25,"input":[{"role":"user","content":"hi"}]})"},
      {"tool calls without content", ClientAt(kOther),
       Request{.Messages = {User("go"),
                            assistant,
                            {.Role = "tool", .Content = "x", .ToolCallId = "call_1"},
                            {.Role = "tool", .Content = "y", .ToolCallId = "call_2"}}},
       R"({"model":"m","stream":true,"input":[{"role":"user","content":"go"},{"type":"reasoning","content":[{"type":"reasoning_text","text":"plan"}]},{"type":"function_call","call_id":"call_1","name":"read","arguments":"{\"p\":\"a\"}"},{"type":"function_call","call_id":"call_2","name":"list","arguments":"{}"},{"type":"function_call_output","call_id":"call_1","output":"x"},{"type":"function_call_output","call_id":"call_2","output":"y"}]})"},
      {"summary required", ClientAt(kStepFun),
       Request{.Messages = {{.Role = "assistant",
                             .Content = "a",
                             .ReasoningContent = "r",
                             .ReasoningId = "rs_9",
                             .ReasoningStatus = "completed"},
                            User("b")}},
       R"({"model":"m","stream":true,"input":[{"type":"reasoning","content":[{"type":"reasoning_text","text":"r"}],"id":"rs_9","status":"completed","summary":[{"type":"summary_text","text":"r"}]},{"role":"assistant","content":"a"},{"role":"user","content":"b"}]})"},
      {"stored reasoning wins, search replayed", ClientAt(kOther, {.WebSearch = true}),
       Request{.Messages = {stored_reasoning, User("b")}},
       R"({"model":"m","stream":true,"tools":[{"type":"web_search"}],"input":[{"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"gAAA","summary":[]},{"id":"ws_1","type":"web_search_call","status":"completed","action":{"type":"search","query":"q"}},{"role":"assistant","content":"done"},{"role":"user","content":"b"}]})"},
      {"search not replayed without native search", ClientAt(kOther),
       Request{.Messages = {stored_reasoning}},
       R"({"model":"m","stream":true,"input":[{"id":"rs_1","type":"reasoning","status":"completed","encrypted_content":"gAAA","summary":[]},{"role":"assistant","content":"done"}]})"},
      {"images allowed", ClientAt(kOther, {.Vision = true}), Request{.Messages = {with_image}},
       R"({"model":"m","stream":true,"input":[{"role":"user","content":[{"type":"input_text","text":"look"},{"type":"input_image","image_url":"data:image/png;base64,AAAA"},{"type":"input_image","file_id":"file-api-abc"},{"type":"input_image","image_url":"https://x.example/a.PNG?v=1"}]}]})"},
      {"images not allowed", ClientAt(kOther), Request{.Messages = {with_image}},
       R"({"model":"m","stream":true,"input":[{"role":"user","content":"look"}]})"},
      {"only unusable images", ClientAt(kOther, {.Vision = true}),
       Request{.Messages = {only_bad_image}},
       R"({"model":"m","stream":true,"input":[{"role":"user","content":""}]})"},
      {"empty assistant turn", ClientAt(kOther),
       Request{.Messages = {{.Role = "assistant"}, {.Role = "narrator", .Content = "x"}}},
       R"({"model":"m","stream":true,"input":[{"role":"assistant","content":""}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(*c.Client, c.Request), c.Body) << c.Name;
}

TEST(RequestBodyTest, ToolLists) {
  std::vector<ToolSchema> tools = {
      ToolSchema{.Name = "read",
                 .Description = "Read a file",
                 .Parameters = R"({"type":"object", "properties":{"path":{"type":"string"}}})",
                 .Strict = true},
      ToolSchema{.Name = "later", .Description = "", .Deferred = true},
  };
  Request request{
      .Messages = {User("hi")}, .Tools = tools, .ToolSearch = ToolSearch{.Enabled = true}};
  struct Case {
    const char* Name;
    std::shared_ptr<Client> Client;
    Request Request;
    const char* Tools;
  } cases[] = {
      {"first party", ClientAt(kOpenAi, {.WebSearch = true}), request,
       R"([{"type":"tool_search"},{"type":"web_search"},{"type":"function","name":"read","description":"Read a file","parameters":{"type":"object","properties":{"path":{"type":"string"}}},"strict":true},{"type":"function","name":"later","description":"","parameters":{"properties":{},"type":"object"},"defer_loading":true}])"},
      {"other host", ClientAt(kOther), request,
       R"([{"type":"function","name":"read","description":"Read a file","parameters":{"type":"object","properties":{"path":{"type":"string"}}}},{"type":"function","name":"later","description":"","parameters":{"properties":{},"type":"object"}}])"},
      {"client-side search and no tools",
       ClientAt(kOpenAi, {.WebSearch = true, .ClientWebSearch = true}),
       Request{.Messages = {User("hi")}}, "[]"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> text =
        base::EncodeJson(BuildRequestBody(*c.Client, c.Request).Object["tools"]);
    ASSERT_TRUE(text.has_value()) << c.Name;
    EXPECT_EQ(*text, c.Tools) << c.Name;
  }
  // No tools and no native search: no "tools" key at all.
  EXPECT_FALSE(BuildRequestBody(*ClientAt(kOpenAi), Request{.Messages = {User("hi")}})
                   .Object.contains("tools"));
}

TEST(RequestBodyTest, ReplayableWebSearchItems) {
  std::string big = R"({"id":"ws","type":"web_search_call","status":"completed","pad":")" +
                    std::string(512 * 1024, 'x') + R"("})";
  struct Case {
    std::string Item;
    bool Ok;
  } cases[] = {
      {kSearch, true},
      {R"({"id":" ","type":"web_search_call","status":"completed"})", false},
      {R"({"id":"ws","type":"web_search_call","status":"in_progress"})", false},
      {R"({"id":"ws","type":"reasoning","status":"completed"})", false},
      {R"({"id":7,"type":"web_search_call","status":"completed"})", false},
      {"[]", false},
      {"", false},
      {"{", false},
      {big, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeReplayableWebSearchItem(c.Item).has_value(), c.Ok) << c.Item.substr(0, 80);
  }
}

TEST(RequestBodyTest, StatefulContinuation) {
  auto client = ClientAt(kOpenAi);
  transcript::Message answer{.Role = "assistant", .Content = "hello"};
  std::vector<transcript::Message> first = {{.Role = "system", .Content = "sys"}, User("hi")};
  std::vector<transcript::Message> done = first;
  done.push_back(answer);
  client->RememberResponse("resp_1", done);

  std::vector<transcript::Message> next = done;
  next.push_back(User("more"));
  RequestBody body = BuildRequestBody(*client, Request{.Messages = next});
  EXPECT_TRUE(body.Continuation);
  EXPECT_EQ(
      *base::EncodeJson(body.Object),
      R"({"model":"m","stream":true,"instructions":"sys","input":"more","previous_response_id":"resp_1"})");

  struct Case {
    const char* Name;
    std::vector<transcript::Message> Messages;
  };
  std::vector<transcript::Message> with_image = next;
  with_image.back().Images = {"data:image/png;base64,AAAA"};
  std::vector<transcript::Message> edited = next;
  edited[1].Content = "hi!";
  std::vector<transcript::Message> new_system = next;
  new_system[0].Content = "other";
  std::vector<transcript::Message> tool_result = done;
  tool_result.push_back({.Role = "tool", .Content = "x", .ToolCallId = "c"});
  Case full[] = {{"image attached", with_image},
                 {"earlier message edited", edited},
                 {"system prompt changed", new_system},
                 {"tool result last", tool_result},
                 {"same conversation again", done}};
  for (const Case& c : full) {
    RequestBody b = BuildRequestBody(*client, Request{.Messages = c.Messages});
    EXPECT_FALSE(b.Continuation) << c.Name;
    EXPECT_TRUE(b.Object["input"].is_array()) << c.Name;
  }

  auto stateless = ClientAt(kOpenAi, {.Mode = "stateless"});
  stateless->RememberResponse("resp_1", done);
  EXPECT_FALSE(BuildRequestBody(*stateless, Request{.Messages = next}).Continuation);

  client->ResetContext();
  EXPECT_FALSE(BuildRequestBody(*client, Request{.Messages = next}).Continuation);
}

TEST(RequestBodyTest, StalePreviousResponse) {
  auto api = [](int status, std::string body) {
    ApiError e;
    e.Provider = "p";
    e.Status = status;
    e.Body = std::move(body);
    return MakeApiError(std::move(e));
  };
  struct Case {
    const char* Name;
    base::Error Err;
    bool Stale;
  } cases[] = {
      {"not found",
       api(400, R"({"error":{"message":"Previous response with id 'resp_1' not found."}})"), true},
      {"invalid param",
       api(400, R"({"error":{"param":"previous_response_id","message":"Invalid"}})"), true},
      {"expired", api(400, "response id expired"), true},
      {"other 400", api(400, "invalid model"), false},
      {"404", api(404, "previous response not found"), false},
      {"wrapped", base::Wrap(api(400, "previous_response_id not found"), "x"), true},
      {"plain error", base::New("previous response not found"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsStalePreviousResponseError(c.Err), c.Stale) << c.Name;
}

}  // namespace
}  // namespace quillmar::provider::responses
