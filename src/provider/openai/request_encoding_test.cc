// Request bodies byte for byte, as the vendors receive them.
#include "provider/openai/request_encoding.h"

#include <gtest/gtest.h>

#include "provider/openai/client.h"
#include "provider/opencode_go.h"

namespace quillmar::provider::openai {
namespace {

std::shared_ptr<Client> Make(std::string base_url, std::string model,
                             provider::Settings settings = {},
                             std::optional<transcript::ModelInfo> info = std::nullopt) {
  Config config;
  config.Name = "p";
  config.BaseUrl = std::move(base_url);
  config.Model = std::move(model);
  config.ApiKey = "k";
  config.Settings = std::move(settings);
  config.ModelInfo = std::move(info);
  auto client = NewClient(config);
  EXPECT_TRUE(client.has_value()) << client.error().Message();
  return *client;
}

transcript::Message Msg(std::string_view role, std::string content) {
  transcript::Message m;
  m.Role = std::string(role);
  m.Content = std::move(content);
  return m;
}

transcript::Message CallMsg(std::string id, std::string name, std::string args) {
  transcript::Message m = Msg(transcript::kRoleAssistant, "");
  transcript::ToolCall call;
  call.Id = std::move(id);
  call.Name = std::move(name);
  call.Arguments = std::move(args);
  m.ToolCalls.push_back(std::move(call));
  return m;
}

// The transcript normalisation names tool results after their calls.
transcript::Message ToolMsg(std::string id, std::string content,
                            std::vector<std::string> images = {}) {
  transcript::Message m = Msg(transcript::kRoleTool, std::move(content));
  m.ToolCallId = std::move(id);
  m.Images = std::move(images);
  return m;
}

std::string Body(const Client& client, const Request& request) {
  auto body = detail::MarshalChatRequest(detail::BuildRequest(client.Settings(), request));
  EXPECT_TRUE(body.has_value()) << body.error().Message();
  return body ? *body : std::string();
}

constexpr char kPng[] = "data:image/png;base64,iVBO";

struct GoldenCase {
  std::string Name;
  std::shared_ptr<Client> Client;
  Request Request;
  std::string Want;
};

TEST(ChatRequestEncodingTest, GoldenBodies) {
  auto deepseek = Make("https://api.deepseek.com", "deepseek-v4-pro");
  auto vision =
      Make("https://llm.example.com/v1", "gpt-vision", {.Vision = true, .VisionDetail = " High "});
  auto vision_ds =
      Make("https://api.deepseek.com", "deepseek-v4-flash-vision-exp", {.Vision = true});
  auto kimi = Make("https://api.moonshot.ai/v1", "kimi-k3",
                   {.ExtraBody = {{"top_p", 0.9}, {"zz_mine", "v"}}, .MaxOutputTokens = 4096});
  auto generic =
      Make("https://llm.example.com/v1", "vendor:gemini-2.5-pro", {.MaxOutputTokens = 1000});
  auto openai = Make("https://api.openai.com/v1", "gpt-5", {.Effort = "LOW"});

  transcript::Message called = CallMsg("c1", "read", R"({"p":"<a>"})");
  called.ToolCalls[0].ThoughtSignature = "sig";
  Request tool_turn{.Messages = {Msg(transcript::kRoleUser, "go"), called, ToolMsg("c1", "ok")}};

  Request images{.Messages = {Msg(transcript::kRoleUser, "look"), CallMsg("c1", "shot", "{}")}};
  images.Messages[1].ToolCalls.push_back(
      transcript::ToolCall{.Id = "c2", .Name = "shot", .Arguments = "{}"});
  images.Messages.push_back(ToolMsg("c1", "one", {kPng}));
  images.Messages.push_back(ToolMsg("c2", "two", {"https://x.test/b.webp?v=1"}));
  images.Messages.push_back(Msg(transcript::kRoleAssistant, "seen"));

  transcript::Message dropped = Msg(transcript::kRoleUser, "");
  dropped.Images = {"ftp://x.test/a.png"};

  std::vector<GoldenCase> cases = {
      {"deepseek tool turn with empty reasoning", deepseek, tool_turn,
       R"({"model":"deepseek-v4-pro","messages":[{"role":"user","content":"go"},)"
       R"({"role":"assistant","content":null,"reasoning_content":"","tool_calls":[{"id":"c1","type":"function",)"
       R"("function":{"name":"read","arguments":"{\"p\":\"\u003ca\u003e\"}"}}]},)"
       R"({"role":"tool","content":"ok","tool_call_id":"c1","name":"read"}],"stream":true,)"
       R"("stream_options":{"include_usage":true},"reasoning_effort":"high","thinking":{"type":"enabled"}})"},
      {"deepseek effort override disabled", deepseek,
       Request{.Messages = {Msg(transcript::kRoleUser, "hi")}, .EffortOverride = " DISABLED "},
       R"({"model":"deepseek-v4-pro","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true},"thinking":{"type":"disabled"}})"},
      {"tool images gathered into one user message", vision, images,
       R"({"model":"gpt-vision","messages":[{"role":"user","content":"look"},)"
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"shot","arguments":"{}"}},)"
       R"({"id":"c2","type":"function","function":{"name":"shot","arguments":"{}"}}]},)"
       R"({"role":"tool","content":"one","tool_call_id":"c1","name":"shot"},)"
       R"({"role":"tool","content":"two","tool_call_id":"c2","name":"shot"},)"
       R"({"role":"user","content":[{"type":"text","text":"Images returned by the preceding tool call(s):"},)"
       R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBO","detail":"high"}},)"
       R"({"type":"image_url","image_url":{"url":"https://x.test/b.webp?v=1","detail":"high"}}]},)"
       R"({"role":"assistant","content":"seen"}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"no tool images on deepseek", vision_ds, images,
       R"({"model":"deepseek-v4-flash-vision-exp","messages":[{"role":"user","content":"look"},)"
       R"({"role":"assistant","content":null,"reasoning_content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"shot","arguments":"{}"}},)"
       R"({"id":"c2","type":"function","function":{"name":"shot","arguments":"{}"}}]},)"
       R"({"role":"tool","content":"one","tool_call_id":"c1","name":"shot"},)"
       R"({"role":"tool","content":"two","tool_call_id":"c2","name":"shot"},)"
       R"({"role":"assistant","content":"seen"}],"stream":true,"stream_options":{"include_usage":true},)"
       R"("reasoning_effort":"high","thinking":{"type":"enabled"}})"},
      {"unusable image dropped", vision, Request{.Messages = {dropped}},
       R"({"model":"gpt-vision","messages":[{"role":"user","content":[]}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"kimi k3 extra body and budget", kimi,
       Request{.Messages = {Msg(transcript::kRoleUser, "hi")}, .Temperature = 0.3},
       R"({"max_completion_tokens":4096,"messages":[{"role":"user","content":"hi"}],"model":"kimi-k3",)"
       R"("reasoning_effort":"max","stream":true,"stream_options":{"include_usage":true},"zz_mine":"v"})"},
      {"negative request budget sends no limit", generic,
       Request{.Messages = {Msg(transcript::kRoleUser, "hi")}, .MaxTokens = -5},
       R"({"model":"vendor:gemini-2.5-pro","messages":[{"role":"user","content":"hi"}],"stream":true,)"
       R"("stream_options":{"include_usage":true}})"},
      {"gemini model id attaches thought signatures", generic, tool_turn,
       R"({"model":"vendor:gemini-2.5-pro","messages":[{"role":"user","content":"go"},)"
       R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
       R"("extra_content":{"google":{"thought_signature":"sig"}},"function":{"name":"read","arguments":"{\"p\":\"\u003ca\u003e\"}"}}]},)"
       R"({"role":"tool","content":"ok","tool_call_id":"c1","name":"read"}],"stream":true,)"
       R"("stream_options":{"include_usage":true},"max_tokens":1000})"},
      {"openai completion budget and temperature", openai,
       Request{
           .Messages = {Msg(transcript::kRoleSystem, "be brief"), Msg(transcript::kRoleUser, "hi")},
           .Temperature = 0.5,
           .MaxTokens = 50},
       R"({"model":"gpt-5","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"}],)"
       R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.5,"max_completion_tokens":50,)"
       R"("reasoning_effort":"low"})"},
  };
  for (GoldenCase& c : cases) EXPECT_EQ(Body(*c.Client, c.Request), c.Want + "\n") << c.Name;
}

TEST(ChatRequestEncodingTest, ToolsAndPrefixRequest) {
  auto deepseek = Make("https://api.deepseek.com/", "deepseek-chat");
  Request request{.Messages = {Msg(transcript::kRoleUser, "write")}};
  request.Tools = {ToolSchema{.Name = "edit",
                              .Description = "Edit a file",
                              .Parameters = R"({"type":"object"})",
                              .Deferred = true,
                              .Strict = true},
                   ToolSchema{.Name = "noop"}};
  auto body = detail::MarshalChatRequest(
      detail::BuildPrefixRequest(deepseek->Settings(), "Part one", "thinking so far", request));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(
      *body,
      R"({"model":"deepseek-chat","messages":[{"role":"user","content":"write"},)"
      R"({"role":"assistant","content":"Part one","prefix":true,"reasoning_content":"thinking so far"}],)"
      R"("tools":[{"type":"function","function":{"name":"edit","description":"Edit a file",)"
      R"("parameters":{"type":"object"},"strict":true},"defer_loading":true},)"
      R"({"type":"function","function":{"name":"noop","parameters":{"properties":{},"type":"object"}}}],)"
      R"("stream":true,"stream_options":{"include_usage":true},"reasoning_effort":"high","thinking":{"type":"enabled"}})"
      "\n");
  EXPECT_EQ(deepseek->Settings().PrefixChatUrl, "https://api.deepseek.com/beta/chat/completions");
}

TEST(ChatRequestEncodingTest, TupleItemsRewrittenOnlyForMiMo) {
  using nlohmann::json;
  const std::string tuple =
      R"({"type":"object","properties":{"point":{"type":"array",)"
      R"("items":[{"type":"number"},{"type":"number"}],"additionalItems":false}}})";
  const std::string rewritten =
      R"({"properties":{"point":{"items":false,)"
      R"("prefixItems":[{"type":"number"},{"type":"number"}],"type":"array"}},"type":"object"})";
  const std::string plain_items = R"({"type": "object", "items": {"type": "string"}})";
  struct Case {
    std::string Name;
    std::string Base;
    std::string Parameters;
    std::string Sent;  // the parameters the body carries
  };
  const Case cases[] = {
      {"mimo tuple", "https://api.xiaomimimo.com/v1", tuple, rewritten},
      {"mimo plan host tuple", "https://token-plan-cn.xiaomimimo.com/v1", tuple, rewritten},
      // Nothing to rewrite: the schema goes out as it is.
      {"mimo without tuple", "https://api.xiaomimimo.com/v1", plain_items, plain_items},
      {"mimo empty schema", "https://api.xiaomimimo.com/v1", "",
       R"({"properties":{},"type":"object"})"},
      {"other vendor tuple", "https://llm.example.com/v1", tuple, tuple},
      {"lookalike host tuple", "https://xiaomimimo.com.example.net/v1", tuple, tuple},
  };
  for (const Case& c : cases) {
    auto client = Make(c.Base, "m");
    Request request{.Messages = {Msg(transcript::kRoleUser, "go")}};
    request.Tools = {ToolSchema{.Name = "plot", .Parameters = c.Parameters}};
    json body = json::parse(Body(*client, request));
    EXPECT_EQ(body["tools"][0]["function"]["parameters"], json::parse(c.Sent)) << c.Name;
  }
}

TEST(ChatRequestEncodingTest, GeminiSignatureModelIds) {
  struct Case {
    std::string Base;
    std::string Model;
    bool Want;
  };
  const Case cases[] = {
      {"https://x.test", "openrouter:gemini-2.5-flash", true},
      {"https://x.test", "google/gemini_exp", true},
      {"https://x.test", "Gemini", true},
      {"https://x.test", "notgemini-2", false},
      {"https://x.test", "gemini2", false},
      {"https://generativelanguage.googleapis.com/v1beta/openai", "anything", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::UsesGeminiThoughtSignatures(c.Base, c.Model), c.Want) << c.Model;
  }
}

TEST(ChatRequestEncodingTest, HeadersOfEachAttempt) {
  auto plain = Make("https://llm.example.com/v1", "m",
                    {.Headers = {{" authorization ", "x"}, {"x-trace", " t1 "}}});
  http::Request request = detail::BuildHttpRequest(base::Background(), plain->Settings(),
                                                   plain->Settings().ChatUrl, "{}\n");
  EXPECT_EQ(request.Url, "https://llm.example.com/v1/chat/completions");
  EXPECT_EQ(request.Headers.Get("Authorization"), "Bearer k");
  EXPECT_EQ(request.Headers.Get("X-Trace"), "t1");
  EXPECT_EQ(request.Headers.Get("Accept"), "text/event-stream");
  EXPECT_EQ(request.Headers.Get("User-Agent"), "");

  auto mimo = Make("https://api.xiaomimimo.com/v1", "mimo-v2");
  request = detail::BuildHttpRequest(base::Background(), mimo->Settings(), mimo->Settings().ChatUrl,
                                     "{}\n");
  EXPECT_EQ(request.Headers.Get("api-key"), "k");
  EXPECT_FALSE(request.Headers.Has("Authorization"));

  auto opencode = Make("https://opencode.ai/zen/go/v1/", "glm-5");
  request = detail::BuildHttpRequest(base::Background(), opencode->Settings(),
                                     opencode->Settings().ChatUrl, "{}\n");
  EXPECT_EQ(request.Headers.Get("User-Agent"), "Quillmar");
  std::string session = request.Headers.Get("x-opencode-session");
  EXPECT_TRUE(session.starts_with("quillmar-")) << session;
  EXPECT_EQ(session.size(), 9u + 26u);

  // The session's prompt-cache key, when the caller's context carries one,
  // wins over the client's own; off the plan's host neither is sent.
  base::Context session_ctx = WithCacheSession(base::Background(), "session-1");
  request = detail::BuildHttpRequest(session_ctx, opencode->Settings(),
                                     opencode->Settings().ChatUrl, "{}\n");
  EXPECT_EQ(request.Headers.Get("x-opencode-session"), CacheSessionKey(session_ctx));
  EXPECT_NE(CacheSessionKey(session_ctx), session);
  request =
      detail::BuildHttpRequest(session_ctx, plain->Settings(), plain->Settings().ChatUrl, "{}\n");
  EXPECT_FALSE(request.Headers.Has("x-opencode-session"));
}

}  // namespace
}  // namespace quillmar::provider::openai
