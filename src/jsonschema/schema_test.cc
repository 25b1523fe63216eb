#include "jsonschema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "jsonschema/json_pointer.h"
#include "jsonschema/uri.h"

namespace quillmar::jsonschema {
namespace {

using nlohmann::json;
using testing::HasSubstr;

json Parse(const char* text) { return json::parse(text); }

TEST(DraftTest, MetaSchemaIdentifiers) {
  struct Case {
    const char* Uri;
    std::optional<Draft> Want;
  };
  const Case cases[] = {
      {"http://json-schema.org/draft-03/schema#", Draft::kDraft3},
      {"http://json-schema.org/draft-04/schema", Draft::kDraft4},
      {"https://json-schema.org/draft-06/schema#", Draft::kDraft6},
      {" http://json-schema.org/draft-07/schema# ", Draft::kDraft7},
      {"https://json-schema.org/draft/2019-09/schema", Draft::kDraft2019_09},
      {"https://json-schema.org/draft/2020-12/schema#", Draft::kDraft2020_12},
      {"http://json-schema.org/schema#", Draft::kDraft2020_12},
      {"https://example.com/my-dialect", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DraftFromMetaSchema(c.Uri), c.Want) << c.Uri;
  EXPECT_EQ(DraftFromMetaSchema(MetaSchemaUri(Draft::kDraft7)), Draft::kDraft7);
}

TEST(UriTest, ResolvesReferences) {
  struct Case {
    const char* Base;
    const char* Reference;
    const char* Want;
  };
  const Case cases[] = {
      {"https://a.example/x/y.json", "z.json", "https://a.example/x/z.json"},
      {"https://a.example/x/y.json", "../z.json#/a", "https://a.example/z.json#/a"},
      {"https://a.example/x/y.json", "#frag", "https://a.example/x/y.json#frag"},
      {"https://a.example/x/y.json", "//b.example/q", "https://b.example/q"},
      {"https://a.example", "z", "https://a.example/z"},
      {"urn:quillmar:schema", "#/definitions/a", "urn:quillmar:schema#/definitions/a"},
      {"urn:quillmar:schema", "other.json", "urn:other.json"},
      {"https://a.example/x/", "./y/./../z", "https://a.example/x/z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::ResolveUri(c.Base, c.Reference), c.Want) << c.Base << " + " << c.Reference;
  }
  EXPECT_EQ(detail::PercentDecode("a%25b%2Fc"), "a%b/c");
  EXPECT_EQ(detail::PercentDecode("bad%2"), std::nullopt);
  EXPECT_EQ(detail::PercentDecode("bad%zz"), std::nullopt);
}

TEST(PointerTokenTest, EscapesAndReadsBackMemberNames) {
  struct Case {
    const char* Name;
    const char* Token;
  };
  // "~01" is "~" then "1": the "~" is escaped first, so it never reads as "/".
  const Case cases[] = {
      {"", ""}, {"plain", "plain"}, {"a/b", "a~1b"}, {"~", "~0"}, {"~1", "~01"}, {"/~/", "~1~0~1"},
  };
  for (const Case& c : cases) {
    std::string pointer = "/root";
    AppendPointerToken(pointer, c.Name);
    EXPECT_EQ(pointer, std::string("/root/") + c.Token) << c.Name;
    EXPECT_EQ(UnescapePointerToken(c.Token), c.Name) << c.Token;
  }
  // A "~" that starts no escape is kept as written.
  EXPECT_EQ(UnescapePointerToken("a~2b~"), "a~2b~");
}

TEST(SchemaTest, RefusesMalformedSchemas) {
  struct Case {
    const char* Name;
    const char* Schema;
    CompileError::CompileStage Stage;
    const char* Location;
    const char* Reason;  // substring
  };
  using Stage = CompileError::CompileStage;
  const Case cases[] = {
      {"remote reference", R"({"$ref": "https://example.com/other.json"})", Stage::kCompile,
       "#/$ref", "references to other documents are not followed"},
      {"relative reference to another document", R"({"properties": {"a": {"$ref": "b.json"}}})",
       Stage::kCompile, "#/properties/a/$ref", "not followed"},
      {"meta-schema reference", R"({"$ref": "http://json-schema.org/draft-07/schema#"})",
       Stage::kCompile, "#/$ref", "meta-schemas are not available"},
      {"pointer that does not resolve", R"({"$ref": "#/$defs/missing"})", Stage::kCompile, "#/$ref",
       "does not resolve"},
      {"pointer to a non-schema", R"({"$ref": "#/$defs/a/0", "$defs": {"a": [1]}})",
       Stage::kCompile, "#/$ref", "does not name a schema"},
      {"unknown anchor", R"({"$ref": "#nowhere"})", Stage::kCompile, "#/$ref", "no such anchor"},
      {"unknown $schema", R"({"$schema": "https://example.com/dialect"})", Stage::kLoad, "#",
       "unknown $schema"},
      {"duplicate $id",
       R"({"$defs": {"a": {"$id": "https://x.example/a"}, "b": {"$id": "https://x.example/a"}}})",
       Stage::kLoad, "#/$defs/b", "duplicate identifier"},
      {"duplicate anchor", R"({"$defs": {"a": {"$anchor": "n"}, "b": {"$anchor": "n"}}})",
       Stage::kLoad, "#/$defs/b", "duplicate anchor"},
      {"invalid anchor name", R"({"$anchor": "1x"})", Stage::kLoad, "#", "invalid $anchor"},
      {"type not a name", R"({"type": 5})", Stage::kCompile, "#/type", "must name a type"},
      {"unknown type", R"({"properties": {"a": {"type": "text"}}})", Stage::kCompile,
       "#/properties/a/type", "unknown type"},
      {"negative minLength", R"({"minLength": -1})", Stage::kCompile, "#/minLength",
       "non-negative integer"},
      {"fractional maxItems", R"({"maxItems": 1.5})", Stage::kCompile, "#/maxItems",
       "non-negative integer"},
      {"bad pattern", R"({"pattern": "("})", Stage::kCompile, "#/pattern",
       "invalid regular expression"},
      {"bad pattern property", R"({"patternProperties": {"[": {}}})", Stage::kCompile,
       "#/patternProperties/[", "invalid regular expression"},
      {"required not a list", R"({"required": "a"})", Stage::kCompile, "#/required",
       "array of strings"},
      {"properties not an object", R"({"properties": []})", Stage::kCompile, "#/properties",
       "object of schemas"},
      {"property schema a number", R"({"properties": {"a": 1}})", Stage::kCompile, "#/properties/a",
       "must be a schema"},
      {"empty anyOf", R"({"anyOf": []})", Stage::kCompile, "#/anyOf", "non-empty array"},
      {"zero multipleOf", R"({"multipleOf": 0})", Stage::kCompile, "#/multipleOf", "above zero"},
      {"tuple items in 2020-12",
       R"({"$schema": "https://json-schema.org/draft/2020-12/schema", "items": [{}]})",
       Stage::kCompile, "#/items", "must be a schema"},
      {"$id with a fragment in 2020-12", R"({"$defs": {"a": {"$id": "https://x.example/a#f"}}})",
       Stage::kLoad, "#/$defs/a", "must not have a fragment"},
      {"malformed unreferenced definition", R"({"$defs": {"unused": {"minimum": "1"}}})",
       Stage::kCompile, "#/$defs/unused/minimum", "must be a number"},
  };
  for (const Case& c : cases) {
    base::Result<Schema> schema = Schema::Compile(Parse(c.Schema));
    ASSERT_FALSE(schema.has_value()) << c.Name;
    const CompileError* error = base::As<CompileError>(schema.error());
    ASSERT_NE(error, nullptr) << c.Name << ": " << schema.error().Message();
    EXPECT_EQ(error->Stage(), c.Stage) << c.Name << ": " << error->Message();
    EXPECT_EQ(error->Location(), c.Location) << c.Name << ": " << error->Message();
    EXPECT_THAT(error->Reason(), HasSubstr(c.Reason)) << c.Name;
  }
}

TEST(SchemaTest, DefaultDraftDecidesLegacyKeywords) {
  json schema = Parse(R"({"items": [{"type": "string"}], "additionalItems": false})");
  CompileOptions draft7;
  draft7.DefaultDraft = Draft::kDraft7;
  base::Result<Schema> compiled = Schema::Compile(schema, draft7);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().Message();
  EXPECT_EQ(compiled->Draft(), Draft::kDraft7);
  EXPECT_TRUE(compiled->IsValid(Parse(R"(["a"])")));
  EXPECT_FALSE(compiled->IsValid(Parse(R"(["a", "b"])")));
  EXPECT_FALSE(compiled->IsValid(Parse(R"([1])")));
  // The same document is malformed under the newest draft.
  EXPECT_FALSE(Schema::Compile(schema).has_value());
  // "$schema" overrides the default.
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  EXPECT_FALSE(Schema::Compile(schema, draft7).has_value());
}

TEST(SchemaTest, ReportsInstanceAndKeywordLocations) {
  base::Result<Schema> schema = Schema::Compile(Parse(R"({
    "type": "object",
    "properties": {
      "path": {"type": "string"},
      "lines": {"type": "array", "items": {"$ref": "#/$defs/line"}},
      "a/b": {"enum": [1]},
      "mode": {}
    },
    "required": ["path", "mode"],
    "additionalProperties": false,
    "$defs": {"line": {"type": "integer", "minimum": 1}}
  })"));
  ASSERT_TRUE(schema.has_value()) << schema.error().Message();
  json instance = Parse(R"({"path": 3, "lines": [1, 0, "x"], "a/b": 2, "extra": true})");
  std::vector<ValidationError> errors = schema->Validate(instance);
  std::vector<std::pair<std::string, std::string>> got;
  for (const ValidationError& e : errors) got.emplace_back(e.InstanceLocation, e.KeywordLocation);
  EXPECT_THAT(got, testing::UnorderedElementsAre(std::pair{"", "/required"},
                                                 std::pair{"/path", "/properties/path/type"},
                                                 std::pair{"/lines/1", "/$defs/line/minimum"},
                                                 std::pair{"/lines/2", "/$defs/line/type"},
                                                 std::pair{"/a~1b", "/properties/a~1b/enum"},
                                                 std::pair{"/extra", "/additionalProperties"}));
  EXPECT_FALSE(schema->IsValid(instance));
  EXPECT_EQ(schema->Validate(instance, 2).size(), 2u);

  base::Result<void> checked = schema->Check(instance);
  ASSERT_FALSE(checked.has_value());
  EXPECT_THAT(checked.error().Message(), HasSubstr("/: missing property \"mode\""));
  EXPECT_THAT(checked.error().Message(), HasSubstr("/path: got integer, want string"));
  EXPECT_TRUE(schema->Check(Parse(R"({"path": "p", "mode": 1})")).has_value());
}

TEST(SchemaTest, BranchFailuresAreOneError) {
  base::Result<Schema> schema =
      Schema::Compile(Parse(R"({"anyOf": [{"type": "string"}, {"type": "integer", "minimum": 5}],
                "not": {"const": "no"}})"));
  ASSERT_TRUE(schema.has_value());
  std::vector<ValidationError> errors = schema->Validate(json(2));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].KeywordLocation, "/anyOf");
  errors = schema->Validate(json("no"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].KeywordLocation, "/not");
}

TEST(SchemaTest, BoundsRecursion) {
  // A schema that refers to itself at the same instance location never ends
  // by itself; evaluation stops at the depth limit with an error.
  base::Result<Schema> loop = Schema::Compile(Parse(R"({"$ref": "#/$defs/a",
      "$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"allOf": [{"$ref": "#/$defs/a"}]}}})"));
  ASSERT_TRUE(loop.has_value()) << loop.error().Message();
  EXPECT_FALSE(loop->IsValid(json(1)));
  std::vector<ValidationError> errors = loop->Validate(json(1));
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors[0].Message, HasSubstr("deeper than"));

  // A deeply nested document under a recursive schema.
  base::Result<Schema> nested = Schema::Compile(Parse(R"({"items": {"$ref": "#"}})"));
  ASSERT_TRUE(nested.has_value());
  auto nest = [](int levels) {
    json root = json::array();
    json* innermost = &root;
    for (int i = 0; i < levels; ++i) {
      innermost->push_back(json::array());
      innermost = &innermost->back();
    }
    return root;
  };
  json shallow = nest(50);
  json deep = nest(5000);
  EXPECT_TRUE(nested->IsValid(shallow));
  EXPECT_FALSE(nested->IsValid(deep));

  // A deeply nested schema is refused when loaded.
  json schema = json::object();
  for (int i = 0; i < 1000; ++i) schema = json{{"not", schema}};
  base::Result<Schema> refused = Schema::Compile(schema);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), HasSubstr("nested deeper than"));
}

TEST(SchemaTest, LongReferenceChainsCompile) {
  // Each definition refers to the next: compiling must not recurse per link.
  json defs = json::object();
  const int links = 5000;
  for (int i = 0; i < links; ++i) {
    defs["d" + std::to_string(i)] = json{{"$ref", "#/$defs/d" + std::to_string(i + 1)}};
  }
  defs["d" + std::to_string(links)] = json{{"type", "string"}};
  base::Result<Schema> schema = Schema::Compile(json{{"$defs", defs}, {"type", "object"}});
  ASSERT_TRUE(schema.has_value()) << schema.error().Message();
  EXPECT_TRUE(schema->IsValid(json::object()));
}

TEST(SchemaTest, CopiesShareTheCompiledSchema) {
  std::optional<Schema> copy;
  {
    json document = Parse(R"({"properties": {"a": {"const": [1, {"b": 2}]}}})");
    base::Result<Schema> schema = Schema::Compile(document);
    ASSERT_TRUE(schema.has_value());
    copy = *schema;
  }
  EXPECT_TRUE(copy->IsValid(Parse(R"({"a": [1.0, {"b": 2}]})")));
  EXPECT_FALSE(copy->IsValid(Parse(R"({"a": [1, {"b": 3}]})")));
}

}  // namespace
}  // namespace quillmar::jsonschema
