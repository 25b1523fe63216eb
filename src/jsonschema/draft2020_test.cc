// Cases for the keywords of drafts 2019-09 and 2020-12, which the packaged
// test suite does not cover, written from the standard in the suite's own
// layout: groups of a schema and instances with the expected verdict.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "jsonschema/schema.h"

namespace quillmar::jsonschema {
namespace {

using nlohmann::json;

constexpr const char* kCases = R"json([
  {"description": "prefixItems with items for the rest",
   "schema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
              "prefixItems": [{"type": "string"}, {"type": "integer"}],
              "items": {"type": "boolean"}},
   "tests": [
     {"description": "matching tuple", "data": ["a", 1], "valid": true},
     {"description": "shorter than the prefix", "data": ["a"], "valid": true},
     {"description": "rest matches items", "data": ["a", 1, true, false], "valid": true},
     {"description": "wrong prefix element", "data": [1, 1], "valid": false},
     {"description": "rest fails items", "data": ["a", 1, "x"], "valid": false},
     {"description": "not an array is ignored", "data": {"0": 1}, "valid": true}]},
  {"description": "items false closes the tuple",
   "schema": {"prefixItems": [{}, {}], "items": false},
   "tests": [
     {"description": "two elements", "data": [1, 2], "valid": true},
     {"description": "three elements", "data": [1, 2, 3], "valid": false}]},
  {"description": "additionalItems is not a 2020-12 keyword",
   "schema": {"prefixItems": [{}], "additionalItems": false},
   "tests": [{"description": "extra element allowed", "data": [1, 2], "valid": true}]},
  {"description": "minContains and maxContains",
   "schema": {"contains": {"const": 1}, "minContains": 2, "maxContains": 3},
   "tests": [
     {"description": "one match", "data": [1, 2], "valid": false},
     {"description": "two matches", "data": [1, 1, 2], "valid": true},
     {"description": "four matches", "data": [1, 1, 1, 1], "valid": false}]},
  {"description": "minContains zero allows no match",
   "schema": {"contains": {"const": 1}, "minContains": 0},
   "tests": [{"description": "empty array", "data": [], "valid": true}]},
  {"description": "dependentSchemas",
   "schema": {"dependentSchemas": {"card": {"required": ["billing"]}}},
   "tests": [
     {"description": "trigger absent", "data": {"x": 1}, "valid": true},
     {"description": "trigger with dependency", "data": {"card": 1, "billing": 2}, "valid": true},
     {"description": "trigger without dependency", "data": {"card": 1}, "valid": false}]},
  {"description": "dependentRequired",
   "schema": {"dependentRequired": {"a": ["b", "c"]}},
   "tests": [
     {"description": "all present", "data": {"a": 1, "b": 2, "c": 3}, "valid": true},
     {"description": "one missing", "data": {"a": 1, "b": 2}, "valid": false},
     {"description": "trigger absent", "data": {"b": 2}, "valid": true}]},
  {"description": "dependencies is not a 2020-12 keyword",
   "schema": {"dependencies": {"a": ["b"]}},
   "tests": [{"description": "ignored", "data": {"a": 1}, "valid": true}]},
  {"description": "unevaluatedProperties sees properties of allOf branches",
   "schema": {"allOf": [{"properties": {"a": {}}}], "properties": {"b": {}},
              "unevaluatedProperties": false},
   "tests": [
     {"description": "only evaluated names", "data": {"a": 1, "b": 2}, "valid": true},
     {"description": "an unevaluated name", "data": {"a": 1, "c": 3}, "valid": false}]},
  {"description": "unevaluatedProperties ignores failed anyOf branches",
   "schema": {"anyOf": [{"properties": {"a": {"const": 1}}, "required": ["a"]},
                        {"properties": {"b": {"const": 2}}, "required": ["b"]}],
              "unevaluatedProperties": false},
   "tests": [
     {"description": "first branch", "data": {"a": 1}, "valid": true},
     {"description": "both branches", "data": {"a": 1, "b": 2}, "valid": true},
     {"description": "b from a failed branch", "data": {"a": 1, "b": 3}, "valid": false}]},
  {"description": "unevaluatedProperties with if, then and else",
   "schema": {"if": {"properties": {"kind": {"const": "x"}}, "required": ["kind"]},
              "then": {"properties": {"x": {}}}, "else": {"properties": {"y": {}}},
              "unevaluatedProperties": false},
   "tests": [
     {"description": "then branch names", "data": {"kind": "x", "x": 1}, "valid": true},
     {"description": "else branch names", "data": {"y": 1}, "valid": true},
     {"description": "kind from a failed if", "data": {"kind": "z", "y": 1}, "valid": false},
     {"description": "then name on the else path", "data": {"x": 1}, "valid": false}]},
  {"description": "unevaluatedProperties through $ref and patternProperties",
   "schema": {"$ref": "#/$defs/base", "patternProperties": {"^p_": {}},
              "unevaluatedProperties": {"type": "integer"},
              "$defs": {"base": {"properties": {"name": {"type": "string"}}}}},
   "tests": [
     {"description": "named and patterned", "data": {"name": "n", "p_1": "x"}, "valid": true},
     {"description": "other names must be integers", "data": {"other": 1}, "valid": true},
     {"description": "other name not an integer", "data": {"other": "x"}, "valid": false}]},
  {"description": "nested unevaluatedProperties sees only its own location",
   "schema": {"properties": {"inner": {"unevaluatedProperties": false}},
              "unevaluatedProperties": false},
   "tests": [
     {"description": "inner object empty", "data": {"inner": {}}, "valid": true},
     {"description": "inner object with a name", "data": {"inner": {"a": 1}}, "valid": false}]},
  {"description": "unevaluatedItems after prefixItems and contains",
   "schema": {"prefixItems": [{"type": "string"}], "contains": {"const": true},
              "unevaluatedItems": false},
   "tests": [
     {"description": "prefix and contained", "data": ["a", true, true], "valid": true},
     {"description": "an element neither", "data": ["a", true, 5], "valid": false}]},
  {"description": "unevaluatedItems with items evaluates everything",
   "schema": {"allOf": [{"items": {}}], "unevaluatedItems": false},
   "tests": [{"description": "any array", "data": [1, 2, 3], "valid": true}]},
  {"description": "unevaluatedItems in oneOf",
   "schema": {"oneOf": [{"prefixItems": [{"const": 1}]}, {"prefixItems": [{"const": 2}, {}]}],
              "unevaluatedItems": false},
   "tests": [
     {"description": "first branch", "data": [1], "valid": true},
     {"description": "second branch", "data": [2, "x"], "valid": true},
     {"description": "second element unevaluated", "data": [1, "x"], "valid": false}]},
  {"description": "$anchor and $defs",
   "schema": {"$ref": "#positive", "$defs": {"p": {"$anchor": "positive", "minimum": 1}}},
   "tests": [
     {"description": "positive", "data": 3, "valid": true},
     {"description": "zero", "data": 0, "valid": false}]},
  {"description": "$ref beside other keywords applies both",
   "schema": {"$ref": "#/$defs/s", "maxLength": 3, "$defs": {"s": {"type": "string"}}},
   "tests": [
     {"description": "short string", "data": "ab", "valid": true},
     {"description": "long string", "data": "abcd", "valid": false},
     {"description": "not a string", "data": 1, "valid": false}]},
  {"description": "embedded resource with relative references",
   "schema": {"$id": "https://example.com/root.json",
              "properties": {"item": {"$ref": "item.json"}},
              "$defs": {"item": {"$id": "item.json", "type": "object",
                                 "properties": {"next": {"$ref": "#"}}}}},
   "tests": [
     {"description": "nested items", "data": {"item": {"next": {"next": {}}}}, "valid": true},
     {"description": "next not an object", "data": {"item": {"next": 1}}, "valid": false}]},
  {"description": "$dynamicRef extends a recursive list",
   "schema": {"$id": "https://example.com/strict-tree",
              "$dynamicAnchor": "node",
              "$ref": "tree",
              "unevaluatedProperties": false,
              "$defs": {"tree": {"$id": "tree", "$dynamicAnchor": "node", "type": "object",
                                 "properties": {"data": true,
                                                "children": {"type": "array",
                                                             "items": {"$dynamicRef": "#node"}}}}}},
   "tests": [
     {"description": "known names at every level",
      "data": {"children": [{"data": 1, "children": []}]}, "valid": true},
     {"description": "unknown name in a child is caught by the outer schema",
      "data": {"children": [{"daat": 1}]}, "valid": false}]},
  {"description": "$dynamicRef without a bookending anchor acts as $ref",
   "schema": {"$id": "https://example.com/outer", "$dynamicAnchor": "x",
              "$defs": {"inner": {"$id": "inner", "$anchor": "x", "type": "string"}},
              "$ref": "inner", "properties": {"p": {"$dynamicRef": "inner#x"}}},
   "tests": [{"description": "string", "data": "s", "valid": true},
             {"description": "number", "data": 1, "valid": false}]},
  {"description": "2019-09 $recursiveRef",
   "schema": {"$schema": "https://json-schema.org/draft/2019-09/schema",
              "$id": "https://example.com/extended", "$recursiveAnchor": true,
              "$ref": "base", "properties": {"extra": {"type": "integer"}},
              "$defs": {"base": {"$id": "base", "$recursiveAnchor": true, "type": "object",
                                 "properties": {"child": {"$recursiveRef": "#"}}}}},
   "tests": [
     {"description": "extension applies to children",
      "data": {"child": {"extra": 1}}, "valid": true},
     {"description": "extension fails in a child",
      "data": {"child": {"child": {"extra": "x"}}}, "valid": false}]},
  {"description": "a float with zero fraction is an integer",
   "schema": {"type": "integer"},
   "tests": [{"description": "1.0", "data": 1.0, "valid": true},
             {"description": "1.5", "data": 1.5, "valid": false}]},
  {"description": "large integers compare exactly",
   "schema": {"maximum": 9007199254740993},
   "tests": [{"description": "equal", "data": 9007199254740993, "valid": true},
             {"description": "one more", "data": 9007199254740994, "valid": false}]},
  {"description": "decimal multipleOf",
   "schema": {"multipleOf": 0.01},
   "tests": [{"description": "cents", "data": 19.99, "valid": true},
             {"description": "tenth of a cent", "data": 19.991, "valid": false}]},
  {"description": "maxLength counts code points",
   "schema": {"maxLength": 2},
   "tests": [{"description": "two CJK characters", "data": "\u4f60\u597d", "valid": true},
             {"description": "three", "data": "\u4f60\u597d\u5417", "valid": false}]}
])json";

TEST(Draft2020Test, CasesWrittenFromTheStandard) {
  base::Result<json> groups = base::ParseJson(kCases);
  ASSERT_TRUE(groups.has_value()) << groups.error().Message();
  for (const json& group : *groups) {
    std::string group_name = group.at("description").get<std::string>();
    base::Result<Schema> schema = Schema::Compile(group.at("schema"));
    ASSERT_TRUE(schema.has_value()) << group_name << ": " << schema.error().Message();
    for (const json& test : group.at("tests")) {
      bool want = test.at("valid").get<bool>();
      std::string name =
          fmt::format("{}: {}", group_name, test.at("description").get<std::string>());
      EXPECT_EQ(schema->IsValid(test.at("data")), want) << name;
      EXPECT_EQ(schema->Validate(test.at("data")).empty(), want) << name;
    }
  }
}

}  // namespace
}  // namespace quillmar::jsonschema
