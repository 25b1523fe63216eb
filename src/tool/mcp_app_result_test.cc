#include "tool/mcp_app_result.h"

#include <gtest/gtest.h>

#include "testing/error_of.h"

namespace quillmar::tool {
namespace {

std::string PaddedObject(size_t size) {
  std::string json = R"({"content":[],"pad":")";
  json += std::string(size - json.size() - 2, 'x');
  return json + "\"}";
}

TEST(McpAppResultTest, CallResultChecks) {
  struct Case {
    const char* Name;
    std::string Raw;
    const char* WantError;  // empty: accepted
  };
  const Case cases[] = {
      {"exactly at the limit", PaddedObject(524288), ""},
      {"one byte over", PaddedObject(524289),
       "MCP App tool result is empty or exceeds 524288 bytes"},
      {"empty", "", "MCP App tool result is empty or exceeds 524288 bytes"},
      {"null", "null", "MCP App tool result is not a JSON object"},
      {"array", "[]", "MCP App tool result is not a JSON object"},
      {"broken", "{", "MCP App tool result is not a JSON object"},
      {"no content", R"({"structuredContent":{}})", "MCP App tool result has invalid content"},
      {"content not a list", R"({"content":{}})", "MCP App tool result has invalid content"},
      {"content list", R"({"content":[{"type":"text","text":"hi"}]})", ""},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = ValidateMcpAppCallResult(c.Raw);
    if (std::string_view(c.WantError).empty()) {
      ASSERT_TRUE(got) << c.Name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.Raw) << c.Name;
    } else {
      ASSERT_FALSE(got) << c.Name;
      EXPECT_EQ(got.error().Message(), c.WantError) << c.Name;
    }
  }
}

TEST(McpAppResultTest, CleaningDropsMedia) {
  std::string big(4097, 'A');
  std::string fits(4096, 'A');
  struct Case {
    const char* Name;
    std::string Raw;
    std::string Want;
  };
  const Case cases[] = {
      {"text kept, big image and audio dropped",
       R"({"content":[{"type":"text","text":"t"},{"type":"image","data":")" + big +
           R"("},{"type":"audio","data":"x"}]})",
       R"({"content":[{"text":"t","type":"text"}]})"},
      {"image at the limit kept", R"({"content":[{"type":"image","data":")" + fits + R"("}]})",
       R"({"content":[{"data":")" + fits + R"(","type":"image"}]})"},
      {"nested blob",
       R"({"content":[{"type":"resource","resource":{"parts":[{"blob":")" + big +
           R"("}]}}],"isError":false})",
       R"({"content":[],"isError":false})"},
      {"video by mime type", R"({"content":[{"type":"x","mimeType":"video/mp4"},"plain"]})",
       R"({"content":["plain"]})"},
      {"content that is not a list stays", R"({"content":"text","b":2,"a":1})",
       R"({"a":1,"b":2,"content":"text"})"},
      {"not an object", "[1]", ""},
  };
  for (const Case& c : cases) {
    std::optional<McpAppResult> got =
        Sanitized(McpAppResult{.Server = "s", .Tool = "t", .RawResult = c.Raw});
    ASSERT_TRUE(got) << c.Name;
    EXPECT_EQ(got->RawResult, c.Want) << c.Name;
  }
}

TEST(McpAppResultTest, SizeBoundDropsPartsInOrder) {
  std::string big_text(600000, 'x');
  std::string big_raw = R"({"content":[{"type":"text","text":")" + big_text + R"("}]})";
  std::string big_structured = R"({"s":")" + big_text + R"("})";
  std::string small_raw = R"({"content":[]})";
  std::string small_structured = R"({"ok":true})";
  std::map<std::string, std::vector<std::string>> big_csp{{"connect-src", {big_text}}};
  struct Case {
    const char* Name;
    McpAppResult In;
    bool WantRaw;
    bool WantStructured;
    bool WantCsp;
  };
  const Case cases[] = {
      {"big structured content goes",
       {.Server = "s", .Tool = "t", .RawResult = small_raw, .Structured = big_structured},
       true,
       false,
       false},
      {"big raw result goes",
       {.Server = "s", .Tool = "t", .RawResult = big_raw, .Structured = small_structured},
       false,
       true,
       false},
      {"both big",
       {.Server = "s", .Tool = "t", .RawResult = big_raw, .Structured = big_structured},
       false,
       false,
       false},
      {"big policy goes last",
       {.Server = "s", .Tool = "t", .Csp = big_csp, .RawResult = small_raw},
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    std::optional<McpAppResult> got = Sanitized(c.In);
    ASSERT_TRUE(got) << c.Name;
    EXPECT_EQ(!got->RawResult.empty(), c.WantRaw) << c.Name;
    EXPECT_EQ(!got->Structured.empty(), c.WantStructured) << c.Name;
    EXPECT_EQ(!got->Csp.empty(), c.WantCsp) << c.Name;
    base::Result<std::string> json = EncodeMcpAppResult(*got);
    ASSERT_TRUE(json);
    EXPECT_LE(json->size(), kMaxMcpAppResultBytes) << c.Name;
  }
  EXPECT_FALSE(Sanitized({.Server = "s", .Tool = big_text}));
}

TEST(McpAppResultTest, NeedsServerAndTool) {
  EXPECT_FALSE(Sanitized({.Server = "", .Tool = "t"}));
  EXPECT_FALSE(Sanitized({.Server = " \t", .Tool = "t"}));
  EXPECT_FALSE(Sanitized({.Server = "s", .Tool = " "}));
  std::optional<McpAppResult> kept = Sanitized(
      {.Server = "s", .Tool = "t", .Generation = 4, .ResourceUri = "ui://v", .Structured = "{bad"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Structured, "");
  base::Result<std::string> json = EncodeMcpAppResult(*kept);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"server":"s","tool":"t","generation":4,"resourceUri":"ui://v"})");
}

TEST(McpAppResultTest, JsonFormWritesEmptySourceListsAsNull) {
  McpAppResult result{.Server = "s",
                      .Tool = "t",
                      .Csp = {{"img-src", {}}, {"connect-src", {"https://a", "https://b"}}},
                      .RawResult = R"({"content":[]})",
                      .Structured = R"({"n":1})"};
  base::Result<std::string> json = EncodeMcpAppResult(result);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"server":"s","tool":"t","generation":0,)"
                   R"("csp":{"connect-src":["https://a","https://b"],"img-src":null},)"
                   R"("rawResult":{"content":[]},"structured":{"n":1}})");
}

TEST(McpAppResultTest, CollectorTravelsInTheContext) {
  // Without a collector nothing happens.
  CollectMcpAppResult(base::Background(), {.Server = "s", .Tool = "t"});

  auto [ctx, collector] = WithMcpAppCollector(base::Background());
  EXPECT_EQ(collector->Take(), std::nullopt);
  CollectMcpAppResult(ctx, {.Server = "s", .Tool = "first"});
  CollectMcpAppResult(ctx, {.Server = "s", .Tool = "second"});
  std::optional<McpAppResult> taken = collector->Take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Tool, "second");
  EXPECT_EQ(collector->Take(), std::nullopt);
}

}  // namespace
}  // namespace quillmar::tool
