#include "transcript/tool_schema.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::transcript {
namespace {

TEST(CanonicalizeSchemaTest, OneFormPerSchema) {
  struct Case {
    const char* Name;
    const char* Raw;
    const char* Want;
  };
  const Case cases[] = {
      {"empty input", "", R"({"properties":{},"type":"object"})"},
      {"null", " null ", R"({"properties":{},"type":"object"})"},
      {"not JSON comes back", "{\"a\":", "{\"a\":"},
      {"two values are not JSON", "{} {}", "{} {}"},
      {"required sorted", R"({"type":"object","required":["b","a"],"properties":{"b":{},"a":{}}})",
       R"({"properties":{"a":{},"b":{}},"required":["a","b"],"type":"object"})"},
      {"required not a list is dropped", R"({"required":"a"})",
       R"({"properties":{},"type":"object"})"},
      {"root of another type keeps it", R"({"type":"string"})", R"({"type":"string"})"},
      {"root type list gets no properties", R"({"type":["object","null"]})",
       R"({"type":["object","null"]})"},
      {"array root not completed", R"([{"required":["z","y"]}, 1.0])",
       R"([{"required":["y","z"]},1])"},
      {"numbers through double", R"({"maximum":1.0,"minimum":12345678901234567890})",
       R"({"maximum":1,"minimum":12345678901234567000,"properties":{},"type":"object"})"},
      {"property named required is a schema",
       R"({"properties":{"required":{"type":"string"}},"required":["required"]})",
       R"({"properties":{"required":{"type":"string"}},"required":["required"],"type":"object"})"},
      {"nested required sorted",
       R"({"properties":{"p":{"type":"object","required":["y","x"]}},"$defs":{"d":{"required":["c","b"]}}})",
       R"({"$defs":{"d":{"required":["b","c"]}},"properties":{"p":{"required":["x","y"],"type":"object"}},"type":"object"})"},
      {"dependentRequired members sorted, non-arrays dropped",
       R"({"dependentRequired":{"a":["c","b"],"x":"y"}})",
       R"({"dependentRequired":{"a":["b","c"]},"properties":{},"type":"object"})"},
      {"dependentRequired not an object dropped", R"({"dependentRequired":["a"]})",
       R"({"properties":{},"type":"object"})"},
      {"sort is by JSON text", R"({"required":["b",1,"a",true]})",
       R"({"properties":{},"required":["a","b",1,true],"type":"object"})"},
      {"markup escaped", R"({"description":"<b>&"})",
       R"({"description":"\u003cb\u003e\u0026","properties":{},"type":"object"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalizeSchema(c.Raw), c.Want) << c.Name;
}

TEST(CanonicalizeSchemaTest, KeyOrderDoesNotMatter) {
  std::string a = CanonicalizeSchema(
      R"({"type":"object","properties":{"x":{"type":"string","enum":["b","a"]},"y":{}},"required":["y","x"]})");
  std::string b = CanonicalizeSchema(
      R"({"required":["x","y"],"properties":{"y":{},"x":{"enum":["b","a"],"type":"string"}},"type":"object"})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(CanonicalizeSchema(a), a);  // canonical text is a fixed point
}

}  // namespace
}  // namespace quillmar::transcript
