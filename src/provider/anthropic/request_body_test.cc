#include "provider/anthropic/request_body.h"

#include <gtest/gtest.h>

#include "provider/anthropic/client.h"
#include "provider/anthropic/session_context.h"

namespace quillmar::provider::anthropic {
namespace {

class NoHttp : public http::Client {
 public:
  base::Result<http::Response> Do(const base::Context&, const http::Request&) override {
    return base::Fail(base::New("no network in this test"));
  }
};

std::shared_ptr<Client> MakeClient(std::string base_url, provider::Settings settings,
                                   std::string model = "claude-x") {
  auto made = New(
      {.BaseUrl = std::move(base_url), .Model = std::move(model), .Settings = std::move(settings)},
      {.Http = std::make_shared<NoHttp>()});
  EXPECT_TRUE(made.has_value());
  return std::dynamic_pointer_cast<Client>(*made);
}

std::string Encode(const Client& client, const Request& request) {
  base::Result<std::string> body = EncodeRequest(BuildRequest(client, request));
  EXPECT_TRUE(body.has_value()) << body.error().Message();
  return body ? *body : std::string();
}

// Snapshots are the text between the two markers, both included.
class MarkerSnapshots : public SessionContextReader {
 public:
  static constexpr std::string_view kOpen = "<session-context version=\"1\">";
  static constexpr std::string_view kClose = "</session-context>";
  bool Parse(std::string_view text) const override {
    return text.starts_with(kOpen) && text.ends_with(kClose);
  }
  std::vector<SessionContextPart> SplitBlocks(std::string_view text) const override {
    std::vector<SessionContextPart> parts;
    while (!text.empty()) {
      size_t open = text.find(kOpen);
      size_t close = open == std::string_view::npos ? open : text.find(kClose, open);
      if (close == std::string_view::npos) {
        parts.push_back({std::string(text), false});
        break;
      }
      if (open > 0) parts.push_back({std::string(text.substr(0, open)), false});
      size_t end = close + kClose.size();
      parts.push_back({std::string(text.substr(open, end - open)), true});
      text.remove_prefix(end);
    }
    return parts;
  }
};

class ReaderGuard {
 public:
  ReaderGuard() { SetSessionContextReader(std::make_shared<MarkerSnapshots>()); }
  ~ReaderGuard() { SetSessionContextReader(nullptr); }
};

TEST(AnthropicRequestTest, GoldenNativeBody) {
  ReaderGuard snapshots;
  auto client =
      MakeClient("", {.Effort = "high", .Vision = true, .Thinking = "adaptive", .WebSearch = true});
  Request request;
  request.Messages = {
      {.Role = "system", .Content = "S1"},
      {.Role = "user", .Content = "before<session-context version=\"1\">X</session-context>after"},
      {.Role = "assistant",
       .Content = "ans",
       .ThinkingBlocks = {{.Type = "thinking", .Thinking = "t1", .Signature = "sig1"}},
       .ToolCalls = {{.Id = "c1", .Name = "read", .Arguments = R"({"p": 1})"},
                     {.Id = "c2", .Name = "ls", .Arguments = ""}},
       .ServerSearch = {{.SourcesStatus = "", .Id = "srv1", .Query = "q", .Raw = "[]"},
                        {.Id = "", .Query = "dropped"}}},
      {.Role = "tool",
       .Content = "R1",
       .Images = {"data:image/png;base64,AAA", "https://x.example/a.png"},
       .ToolCallId = "c1"},
      {.Role = "tool", .ToolCallId = "c2"},
      {.Role = "user",
       .Content = "next",
       .Images = {"https://x.example/b.png", "file-api-f1", "not an image"}},
      {.Role = "user", .Content = "local", .LocalOnly = true},
  };
  request.Tools = {
      {.Name = "read",
       .Description = "Read a file",
       .Parameters = R"({"type":"object"})",
       .Strict = true},
      {.Name = "mcp_x", .Deferred = true},
  };
  request.Temperature = 0.2;  // not sent outside the DeepSeek dialect
  request.EffortOverride = "low";
  EXPECT_EQ(
      Encode(*client, request),
      R"({"model":"claude-x","max_tokens":65536,)"
      R"("system":[{"type":"text","text":"S1","cache_control":{"type":"ephemeral"}}],)"
      R"("messages":[{"role":"user","content":[{"type":"text","text":"before"},)"
      R"({"type":"text","text":"\u003csession-context version=\"1\"\u003eX\u003c/session-context\u003e","cache_control":{"type":"ephemeral"}},)"
      R"({"type":"text","text":"after"}]},)"
      R"({"role":"assistant","content":[{"type":"thinking","thinking":"t1","signature":"sig1"},)"
      R"({"type":"server_tool_use","id":"srv1","name":"web_search","input":{"query":"q"}},)"
      R"({"type":"web_search_tool_result","tool_use_id":"srv1","content":[]},)"
      R"({"type":"text","text":"ans"},)"
      R"({"type":"tool_use","id":"c1","name":"read","input":{"p":1}},)"
      R"({"type":"tool_use","id":"c2","name":"ls","input":{}}]},)"
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"R1"},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA"}}]},)"
      R"x({"type":"tool_result","tool_use_id":"c2","content":"(no output)"},)x"
      R"({"type":"text","text":"next"},)"
      R"({"type":"image","source":{"type":"url","url":"https://x.example/b.png"}},)"
      R"({"type":"image","source":{"type":"file","file_id":"file-api-f1"},"cache_control":{"type":"ephemeral"}}]}],)"
      R"("tools":[{"type":"web_search_20250305","name":"web_search"},)"
      R"({"name":"read","description":"Read a file","input_schema":{"type":"object"},"strict":true},)"
      R"({"name":"mcp_x","input_schema":{"type":"object","properties":{}},"defer_loading":true}],)"
      R"("thinking":{"type":"adaptive","display":"summarized"},"output_config":{"effort":"high"},"stream":true})"
      "\n");
}

TEST(AnthropicRequestTest, GoldenDeepSeekBody) {
  auto client = MakeClient("https://api.deepseek.com/anthropic",
                           {.Effort = "medium", .Vision = true}, "deepseek-v4-pro");
  Request request;
  request.Messages = {
      {.Role = "system", .Content = "S"},
      {.Role = "user", .Content = "u", .Images = {"data:image/png;base64,AA"}},
      {.Role = "assistant",
       .ReasoningContent = "r",
       .ToolCalls = {{.Id = "c", .Name = "t", .Arguments = "{}"}}},
      {.Role = "tool", .Content = "ok", .Images = {"data:image/png;base64,AA"}, .ToolCallId = "c"},
  };
  request.Tools = {{.Name = "t", .Deferred = true, .Strict = true}};
  request.Temperature = 0.7;
  request.EffortOverride = " XHigh ";
  EXPECT_EQ(
      Encode(*client, request),
      R"({"model":"deepseek-v4-pro","max_tokens":384000,"system":[{"type":"text","text":"S"}],)"
      R"("messages":[{"role":"user","content":[{"type":"text","text":"u"}]},)"
      R"({"role":"assistant","content":[{"type":"thinking","thinking":"r"},{"type":"tool_use","id":"c","name":"t","input":{}}]},)"
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"c","content":"ok"}]}],)"
      R"("tools":[{"name":"t","input_schema":{"type":"object","properties":{}}}],)"
      R"("temperature":0.7,"thinking":{"type":"enabled"},"output_config":{"effort":"high"},"stream":true})"
      "\n");
}

TEST(AnthropicRequestTest, ThinkingSettings) {
  struct Case {
    const char* Name;
    std::string BaseUrl;
    std::string Thinking;
    std::string Effort;
    std::string OverrideEffort;
    const char* Want;  // the body from "thinking" on, or from "stream" when absent
  };
  const std::string deepseek = "https://api.deepseek.com/anthropic";
  const Case cases[] = {
      {"enabled with effort disabled", "", "enabled", "disabled", "",
       R"("thinking":{"type":"disabled"},"stream":true})"},
      {"enabled", "", "enabled", "high", "", R"("thinking":{"type":"enabled"},"stream":true})"},
      {"adaptive no effort", "", "adaptive", "", "",
       R"("thinking":{"type":"adaptive","display":"summarized"},"stream":true})"},
      {"no thinking", "", "", "high", "", R"("stream":true})"},
      {"deepseek override disabled", deepseek, "", "high", "disabled",
       R"("thinking":{"type":"disabled"},"stream":true})"},
      {"deepseek thinking disabled", deepseek, "disabled", "max", "max",
       R"("thinking":{"type":"disabled"},"stream":true})"},
      {"deepseek max", deepseek, "", "max", "",
       R"("thinking":{"type":"enabled"},"output_config":{"effort":"max"},"stream":true})"},
      {"deepseek unknown effort", deepseek, "", "auto", "bogus",
       R"("thinking":{"type":"enabled"},"stream":true})"},
      {"deepseek low override", deepseek, "", "high", "low",
       R"("thinking":{"type":"enabled"},"output_config":{"effort":"low"},"stream":true})"},
  };
  for (const Case& c : cases) {
    auto client = MakeClient(c.BaseUrl, {.Effort = c.Effort, .Thinking = c.Thinking});
    Request request;
    request.Messages = {{.Role = "user", .Content = "u"}};
    request.EffortOverride = c.OverrideEffort;
    std::string body = Encode(*client, request);
    size_t at = body.find("\"thinking\":{");
    if (at == std::string::npos) at = body.find("\"stream\"");
    EXPECT_EQ(body.substr(at), std::string(c.Want) + "\n") << c.Name;
    EXPECT_EQ(body.find("cache_control") == std::string::npos, !c.BaseUrl.empty()) << c.Name;
  }
}

TEST(AnthropicRequestTest, CacheMarksAndMerging) {
  auto client = MakeClient("https://gw.example", {.Thinking = "enabled"});
  Request request;
  request.Messages = {
      {.Role = "user", .Content = "u"},
      {.Role = "assistant", .Content = "a1"},
      // Unsigned reasoning on a non-native endpoint is replayed as a thinking
      // block, which moves in front of the merged message.
      {.Role = "assistant", .Content = "a2", .ReasoningContent = "r2"},
  };
  request.Tools = {{.Name = "t1"}, {.Name = "t2"}};
  AnthRequest body = BuildRequest(*client, request);
  ASSERT_EQ(body.Messages.size(), 2u);
  std::vector<std::string> types;
  for (const ContentBlock& block : body.Messages[1].Content)
    types.push_back(block.Type + ":" + block.Text + block.Thinking);
  EXPECT_EQ(types, (std::vector<std::string>{"thinking:r2", "text:a1", "text:a2"}));
  EXPECT_FALSE(body.Tools[0].CacheControl);
  EXPECT_TRUE(body.Tools[1].CacheControl);  // no system block: the last tool
  EXPECT_TRUE(body.Messages[1].Content.back().CacheControl);
  EXPECT_FALSE(body.Tools[1].Strict);

  Request bare;
  bare.Messages = {{.Role = "user", .Content = "u"}};
  AnthRequest only_messages = BuildRequest(*client, bare);
  EXPECT_TRUE(only_messages.Messages[0].Content[0].CacheControl);
  EXPECT_TRUE(only_messages.Tools.empty());
}

TEST(AnthropicRequestTest, EncodingEdges) {
  auto client = MakeClient("", {.Thinking = "enabled"});
  // A signed thinking block with no text still carries its "thinking" key, last.
  Request request;
  request.Messages = {{.Role = "user", .Content = "u"},
                      {.Role = "assistant", .Content = "a", .ReasoningSignature = "s"}};
  std::string body = Encode(*client, request);
  EXPECT_NE(body.find(R"({"type":"thinking","signature":"s","thinking":""})"), std::string::npos)
      << body;

  // Arguments cut off inside their JSON are repaired before sending, and the
  // call gets its placeholder result.
  request.Messages[1].ToolCalls = {{.Id = "c", .Name = "t", .Arguments = "{\"path\": \"a.t"}};
  body = Encode(*client, request);
  EXPECT_NE(body.find(R"("input":{"path":"a.t"}})"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("tool_use_id":"c","content":"[no result: )"), std::string::npos) << body;

  // A schema that is not JSON fails the encoding instead of sending broken JSON.
  request.Tools = {{.Name = "t", .Parameters = "{\"type\":"}};
  EXPECT_FALSE(EncodeRequest(BuildRequest(*client, request)).has_value());

  // Images are not sent without vision.
  Request images;
  images.Messages = {{.Role = "user", .Content = "see", .Images = {"https://x.example/a.png"}}};
  EXPECT_EQ(Encode(*client, images).find("image"), std::string::npos);
}

// Xiaomi MiMo validates tool schemas with draft 2020-12, so the legacy tuple
// form is rewritten for it and for no one else.
TEST(AnthropicRequestTest, TupleSchemasRewrittenForMiMo) {
  const std::string tuple =
      R"({"type":"object","properties":{"pair":{"type":"array","items":[{"type":"string"},{"type":"integer"}],"additionalItems":false}}})";
  struct Case {
    const char* BaseUrl;
    std::string WantSchema;
  };
  const Case cases[] = {
      {"https://api.xiaomimimo.com/anthropic",
       R"({"properties":{"pair":{"items":false,"prefixItems":[{"type":"string"},{"type":"integer"}],"type":"array"}},"type":"object"})"},
      {"https://gw.example", tuple},
      {"https://xiaomimimo.com.example", tuple},
  };
  for (const Case& c : cases) {
    auto client = MakeClient(c.BaseUrl, {});
    Request request;
    request.Messages = {{.Role = "user", .Content = "u"}};
    request.Tools = {{.Name = "t", .Parameters = tuple}};
    AnthRequest body = BuildRequest(*client, request);
    ASSERT_EQ(body.Tools.size(), 1u) << c.BaseUrl;
    EXPECT_EQ(body.Tools[0].InputSchema, c.WantSchema) << c.BaseUrl;
  }
}

}  // namespace
}  // namespace quillmar::provider::anthropic
