#include "provider/tool_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jsonschema/schema.h"
#include "provider/failures.h"

namespace quillmar::provider {
namespace {

using testing::HasSubstr;

TEST(NormalizeLegacyTupleItemsTest, RewritesTuples) {
  struct Case {
    const char* Name;
    const char* Raw;
    const char* Want;
  };
  const Case cases[] = {
      {"no items unchanged byte for byte", R"({ "type": "object" })", R"({ "type": "object" })"},
      {"items schema unchanged", R"({"type":"array", "items": {"type":"string"}})",
       R"({"type":"array", "items": {"type":"string"}})"},
      {"not JSON unchanged", R"({"items": [)", R"({"items": [)"},
      {"tuple with additionalItems false",
       R"({"type":"array","items":[{"type":"string"},{"type":"integer"}],"additionalItems":false})",
       R"({"items":false,"prefixItems":[{"type":"string"},{"type":"integer"}],"type":"array"})"},
      {"additionalItems a number is dropped",
       R"({"items":[{"type":"string"}],"additionalItems":3})",
       R"({"prefixItems":[{"type":"string"}]})"},
      {"additionalItems a schema becomes items",
       R"({"items":[{}],"additionalItems":{"type":"number"}})",
       R"({"items":{"type":"number"},"prefixItems":[{}]})"},
      {"empty tuple gives no prefixItems", R"({"items":[]})", "{}"},
      {"existing prefixItems kept", R"({"items":[{"a":1}],"prefixItems":[{"b":2}]})",
       R"({"prefixItems":[{"b":2}]})"},
      {"draft-7 root upgraded by a nested tuple",
       R"({"$schema":"http://json-schema.org/draft-07/schema#","properties":{"p":{"items":[{}]}}})",
       R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"p":{"prefixItems":[{}]}}})"},
      {"root without $schema gets none", R"({"properties":{"p":{"items":[{}]}}})",
       R"({"properties":{"p":{"prefixItems":[{}]}}})"},
      {"unknown dialect left alone",
       R"({"properties":{"p":{"$schema":"https://example.com/x","items":[{}]}}})",
       R"({"properties":{"p":{"$schema":"https://example.com/x","items":[{}]}}})"},
      {"inner $schema absorbs the raise",
       R"({"$schema":"http://json-schema.org/draft-07/schema","$defs":{"d":{"$schema":"http://json-schema.org/draft-04/schema#","items":[{}]}}})",
       R"({"$defs":{"d":{"$schema":"https://json-schema.org/draft/2020-12/schema","prefixItems":[{}]}},"$schema":"http://json-schema.org/draft-07/schema"})"},
      {"current dialect stays",
       R"({"$schema":"https://json-schema.org/draft/2020-12/schema","items":[{}]})",
       R"({"$schema":"https://json-schema.org/draft/2020-12/schema","prefixItems":[{}]})"},
      {"tuple elements normalised too", R"({"items":[{"items":[{}],"additionalItems":false}]})",
       R"({"prefixItems":[{"items":false,"prefixItems":[{}]}]})"},
      {"unversioned dialect is legacy",
       R"({"$schema":" http://json-schema.org/schema# ","anyOf":[{"items":[true]}]})",
       R"({"$schema":"https://json-schema.org/draft/2020-12/schema","anyOf":[{"prefixItems":[true]}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeLegacyTupleItemsForDraft202012(c.Raw), c.Want) << c.Name;
  }
}

TEST(ValidateToolSchemaTest, AcceptsUsableObjectSchemas) {
  const char* accepted[] = {
      R"({"type":"object"})",
      R"( {"type":"object","properties":{"path":{"type":"string"}},"required":["path"]} )",
      R"({"type":"object","properties":{"xs":{"type":"array","items":[{"type":"string"}],"additionalItems":false}}})",
      R"({"type":"object","properties":{"n":{"$ref":"#/definitions/n"}},"definitions":{"n":{"type":"integer"}}})",
      R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object","properties":{"t":{"prefixItems":[{}]}}})",
      // A bound beyond a double's range is still valid JSON.
      R"({"type":"object","properties":{"n":{"type":"number","maximum":1e400,"minimum":-1e400}}})",
  };
  for (const char* raw : accepted) {
    base::Result<void> result = ValidateToolSchema(raw);
    EXPECT_TRUE(result.has_value()) << raw << ": " << result.error().Message();
  }
}

TEST(ValidateToolSchemaTest, RefusesOthers) {
  struct Case {
    const char* Raw;
    const char* Want;  // whole message, or a prefix when ending in "..."
  };
  const Case cases[] = {
      {R"({"type":"object"} {"type":"object"})", "invalid JSON: multiple values"},
      {R"({"type":"object"} x)", "invalid JSON: ..."},
      {R"({"type":"object")", "invalid JSON: ..."},
      {"", "invalid JSON: ..."},
      {R"([{"type":"object"}])", "root must be an object"},
      {R"({"properties":{}})", "root schema must declare type \"object\""},
      {R"({"type":"array"})", "root type must be \"object\", got \"array\""},
      {R"({"type":["object"]})", "root type must be \"object\", got [\"object\"]"},
      {R"({"type":"object","properties":{"a":{"$ref":"https://example.com/s.json"}}})",
       "compile schema: ..."},
      {R"({"type":"object","properties":{"a":{"type":"text"}}})", "compile schema: ..."},
      {R"({"type":"object","properties":{"a":{"pattern":"("}}})", "compile schema: ..."},
      {R"({"type":"object","$schema":"https://example.com/mine"})", "load schema: ..."},
  };
  for (const Case& c : cases) {
    base::Result<void> result = ValidateToolSchema(c.Raw);
    ASSERT_FALSE(result.has_value()) << c.Raw;
    std::string want = c.Want;
    if (want.ends_with("...")) {
      EXPECT_TRUE(result.error().Message().starts_with(want.substr(0, want.size() - 3)))
          << c.Raw << ": " << result.error().Message();
    } else {
      EXPECT_EQ(result.error().Message(), want) << c.Raw;
    }
  }
  base::Result<void> remote = ValidateToolSchema(
      R"({"type":"object","properties":{"a":{"$ref":"https://example.com/s.json"}}})");
  ASSERT_FALSE(remote.has_value());
  EXPECT_NE(base::As<jsonschema::CompileError>(remote.error()), nullptr);
}

std::vector<ToolSchema> Tools(std::initializer_list<const char*> names) {
  std::vector<ToolSchema> tools;
  for (const char* name : names) tools.push_back(ToolSchema{.Name = name});
  return tools;
}

base::Error Reply(int status, std::string body) {
  ApiError api;
  api.Provider = "mimo";
  api.Status = status;
  api.Body = std::move(body);
  return base::Wrap(MakeApiError(std::move(api)), "send");
}

TEST(AnnotateToolSchemaErrorTest, NamesTheToolAtThePosition) {
  std::vector<ToolSchema> tools =
      Tools({"read_file", "mcp__github__create_issue", "mcp____x", "bash"});
  struct Case {
    const char* Name;
    int Status;
    const char* Body;
    const char* Want;  // ToolContext, empty when the error comes back unchanged
  };
  const Case cases[] = {
      {"plain tool", 400, "Invalid schema for Tool 0 Function: bad",
       "Provider tool 0 maps to Quillmar tool \"read_file\"."},
      {"MCP tool", 422, "tool  1\tfunction parameters invalid",
       "Provider tool 1 maps to Quillmar tool \"mcp__github__create_issue\" (MCP server "
       "\"github\", tool \"create_issue\")."},
      {"MCP form without a server", 400, "tool 2 function",
       "Provider tool 2 maps to Quillmar tool \"mcp____x\"."},
      {"first match wins", 400, "tool 3 function and tool 0 function",
       "Provider tool 3 maps to Quillmar tool \"bash\"."},
      {"position past the list", 400, "tool 4 function", ""},
      {"huge position", 400, "tool 99999999999999999999999 function", ""},
      {"other status", 500, "tool 0 function", ""},
      {"no word boundary", 400, "mytool 0 function", ""},
      {"no mention", 400, "bad request", ""},
  };
  for (const Case& c : cases) {
    base::Error err = Reply(c.Status, c.Body);
    base::Error got = AnnotateToolSchemaError(err, tools);
    if (std::string_view(c.Want).empty()) {
      EXPECT_EQ(got, err) << c.Name;
      continue;
    }
    const ApiError* api = base::As<ApiError>(got);
    ASSERT_NE(api, nullptr) << c.Name;
    EXPECT_EQ(api->ToolContext, c.Want) << c.Name;
    EXPECT_EQ(api->Body, c.Body) << c.Name;
    EXPECT_EQ(api->Status, c.Status) << c.Name;
    // The copy, not the wrapper, comes back; the original is untouched.
    EXPECT_THAT(got.Message(), testing::StartsWith("mimo: status"));
    EXPECT_TRUE(base::As<ApiError>(err)->ToolContext.empty());
  }
  base::Error plain = base::New("boom");
  EXPECT_EQ(AnnotateToolSchemaError(plain, tools), plain);
  // The two-tool case: a reply about tool 3 leaves the error as it was.
  base::Error three = Reply(400, "tool 3 function is invalid");
  EXPECT_EQ(AnnotateToolSchemaError(three, Tools({"a", "b"})), three);
}

}  // namespace
}  // namespace quillmar::provider
