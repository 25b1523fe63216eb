#include "tool/argument_validation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/error_of.h"
#include "tool/fake_tool_test_util.h"
#include "tool/schema_cache_internal.h"

namespace quillmar::tool {
namespace {

using testing::FakeMcpTool;
using testing::FakeTool;

// A tool with checks of its own, counting how often they run.
class SelfCheckingTool : public FakeTool, public ArgumentValidator {
 public:
  SelfCheckingTool(std::string schema, int own)
      : FakeTool("self_checking", std::move(schema)), own_(own) {}
  std::vector<ArgumentViolation> ValidateArguments(std::string_view) const override {
    ++Calls;
    std::vector<ArgumentViolation> out;
    for (int i = 0; i < own_; ++i) out.push_back({"/own", "own", std::to_string(i)});
    return out;
  }
  mutable std::atomic<int> Calls = 0;

 private:
  int own_;
};

std::string EightStringProperties() {
  std::string schema = R"({"type":"object","properties":{)";
  for (int i = 0; i < 8; ++i) {
    if (i > 0) schema += ",";
    schema += "\"p" + std::to_string(i) + "\":{\"type\":\"string\"}";
  }
  return schema + "}}";
}

std::string IntArguments(int count) {
  std::string args = "{";
  for (int i = 0; i < count; ++i) {
    if (i > 0) args += ",";
    args += "\"p" + std::to_string(i) + "\":1";
  }
  return args + "}";
}

TEST(ArgumentValidationTest, NormalizesEmptyArguments) {
  struct Case {
    const char* In;
    const char* Want;
  };
  const Case cases[] = {
      {"", "{}"},
      {" \n\t", "{}"},
      {"null", "{}"},
      {" null ", "{}"},
      {" {\"a\":1} ", "{\"a\":1}"},
      {"nul", "nul"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeArguments(c.In), c.Want) << c.In;
}

// Numbers compare as the decimals written, in the schema and in the
// arguments alike: no two texts a double confuses pass for each other.
TEST(ArgumentValidationTest, NumbersCompareAsWrittenDecimals) {
  struct Case {
    const char* Schema;
    const char* Value;
    bool Valid;
  };
  const Case cases[] = {
      {R"({"const":0.1})", "0.1", true},
      {R"({"const":0.1})", "0.10", true},
      {R"({"const":0.1})", "1e-1", true},
      {R"({"const":0.1})", "0.10000000000000001", false},
      {R"({"enum":[0.3, 7]})", "0.30000000000000004", false},
      {R"({"enum":[0.3, 7]})", "7.0", true},
      {R"({"maximum":18446744073709551615})", "18446744073709551615", true},
      {R"({"maximum":18446744073709551615})", "18446744073709551616", false},
      {R"({"maximum":18446744073709551615})", "1.8446744073709551616e19", false},
      {R"({"exclusiveMaximum":1e30})", "999999999999999999999999999999", true},
      {R"({"exclusiveMaximum":1e30})", "1000000000000000000000000000000.0", false},
      {R"({"minimum":-9223372036854775808})", "-9223372036854775809", false},
      {R"({"exclusiveMinimum":0.1})", "0.1000000000000000055511151231257827", true},
      {R"({"maximum":0.1})", "0.1000000000000000055511151231257827", false},
      {R"({"multipleOf":0.1})", "0.3", true},
      {R"({"multipleOf":0.1})", "0.30000000000000004", false},
      {R"({"multipleOf":0.0001})", "0.0075", true},
      {R"({"type":"integer"})", "1.0", true},
      {R"({"type":"integer"})", "1.0000000000000001", false},
      {R"({"type":"integer"})", "1e400", false},
      {R"({"maximum":1e400})", "1.7976931348623157e308", true},
      {R"({"exclusiveMinimum":-1e400})", "-1.7976931348623157e308", true},
      {R"({"minimum":1e400})", "1.7976931348623157e308", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Schema) + " with " + c.Value);
    std::string schema = std::string(R"({"type":"object","properties":{"n":)") + c.Schema + "}}";
    base::Result<ArgumentCheck> check =
        ValidateJsonSchemaValue(schema, std::string(R"({"n":)") + c.Value + "}");
    ASSERT_TRUE(check) << check.error().Message();
    EXPECT_EQ(check->Violations.empty(), c.Valid);
  }
}

TEST(ArgumentValidationTest, ViolationsSayWhereAndWhat) {
  struct Case {
    const char* Name;
    const char* Schema;
    const char* Args;
    std::vector<ArgumentViolation> Want;
  };
  const char* object_ab =
      R"({"type":"object","properties":{"a":{"type":"string"},"b":{}},"required":["a","b"]})";
  const Case cases[] = {
      {"valid", object_ab, R"({"a":"x","b":1})", {}},
      {"empty arguments are an empty object",
       object_ab,
       "  ",
       {{"", "required", "required properties: a, b"}}},
      {"null arguments are an empty object",
       object_ab,
       "null",
       {{"", "required", "required properties: a, b"}}},
      {"two documents",
       object_ab,
       R"({"a":"x","b":1} {"a":"y"})",
       {{"", "json", "one valid JSON object"}}},
      {"not JSON", object_ab, "{a:1}", {{"", "json", "one valid JSON object"}}},
      {"slash and tilde in a property name",
       R"({"type":"object","properties":{"a/b~c":{"type":["string","null"]}}})",
       R"({"a/b~c":1})",
       {{"/a~1b~0c", "type", "string or null"}}},
      {"extra properties of one object make one violation",
       R"({"type":"object","properties":{"a":{}},"additionalProperties":false})",
       R"({"a":1,"x":2,"y":3})",
       {{"", "additionalProperties", "only declared properties; remove: x, y"}}},
      {"nested enum",
       R"({"type":"object","properties":{"m":{"enum":["r","w",1]}}})",
       R"({"m":"x"})",
       {{"/m", "enum", R"(one of: "r", "w", 1)"}}},
      {"const",
       R"({"properties":{"v":{"const":{"k":[1,2]}}}})",
       R"({"v":0})",
       {{"/v", "const", R"(constant: {"k":[1,2]})"}}},
      {"array sizes",
       R"({"properties":{"l":{"type":"array","minItems":2,"maxItems":3}}})",
       R"({"l":[1]})",
       {{"/l", "minItems", "at least 2 items"}}},
      {"object sizes",
       R"({"maxProperties":1})",
       R"({"a":1,"b":2})",
       {{"", "maxProperties", "at most 1 properties"}}},
      {"other keywords",
       R"({"properties":{"s":{"type":"string","minLength":3}}})",
       R"({"s":"ab"})",
       {{"/s", "minLength", "value satisfying minLength"}}},
      {"a false property schema fails as a whole schema",
       R"({"properties":{"never":false}})",
       R"({"never":1})",
       {{"/never", "schema", "value satisfying the schema"}}},
      {"items of a list",
       R"({"properties":{"l":{"items":{"type":"integer"}}}})",
       R"({"l":[1,"two",3]})",
       {{"/l/1", "type", "integer"}}},
      {"reference targets",
       R"({"$defs":{"n":{"type":"number"}},"properties":{"x":{"$ref":"#/$defs/n"}}})",
       R"({"x":"1"})",
       {{"/x", "type", "number"}}},
  };
  for (const Case& c : cases) {
    base::Result<ArgumentCheck> check = ValidateArguments(FakeTool("t", c.Schema), c.Args);
    ASSERT_TRUE(check) << c.Name << ": " << check.error().Message();
    EXPECT_EQ(check->Violations, c.Want) << c.Name;
    EXPECT_EQ(check->Fingerprint, SchemaFingerprint(c.Schema)) << c.Name;
    EXPECT_FALSE(check->Skipped) << c.Name;
  }
}

TEST(ArgumentValidationTest, FingerprintIgnoresSurroundingWhiteSpace) {
  EXPECT_EQ(SchemaFingerprint(" {\"type\":\"object\"}\n"),
            SchemaFingerprint("{\"type\":\"object\"}"));
  EXPECT_EQ(SchemaFingerprint(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ArgumentValidationTest, UnusableSchemasAreErrorsOfTheTool) {
  struct Case {
    const char* Name;
    const char* Schema;
    const char* Want;  // prefix of the error
  };
  const Case cases[] = {
      {"trailing second value", R"({"type":"object"} {})", "invalid JSON schema: multiple values"},
      {"syntax error", R"({"type":)", "invalid JSON schema: "},
      {"array root", R"([{"type":"object"}])", "JSON schema root must be an object"},
      {"keyword of the wrong kind", R"({"type":"object","minItems":"two"})",
       "compile JSON schema: "},
      {"reference to another document", R"({"$ref":"https://example.com/s.json"})",
       "compile JSON schema: "},
  };
  for (const Case& c : cases) {
    base::Result<ArgumentCheck> check = ValidateArguments(FakeTool("t", c.Schema), "{}");
    ASSERT_FALSE(check) << c.Name;
    EXPECT_TRUE(check.error().Message().starts_with(c.Want))
        << c.Name << ": " << check.error().Message();
    // The cached failure answers the same on the next call.
    base::Result<ArgumentCheck> again = ValidateArguments(FakeTool("t", c.Schema), "{}");
    EXPECT_EQ(::quillmar::testing::ErrorOf(again), ::quillmar::testing::ErrorOf(check)) << c.Name;

    // An MCP-backed tool goes to its server unvalidated.
    base::Result<ArgumentCheck> mcp = ValidateArguments(
        FakeMcpTool({.Server = "s", .Raw = "t", .Registered = "mcp__s__t"}, c.Schema), "{}");
    ASSERT_TRUE(mcp) << c.Name;
    EXPECT_TRUE(mcp->Skipped) << c.Name;
    EXPECT_TRUE(mcp->Violations.empty()) << c.Name;
    EXPECT_EQ(mcp->Fingerprint, SchemaFingerprint(c.Schema)) << c.Name;
  }
}

TEST(ArgumentValidationTest, FallsBackToDraft7WithoutDeclaredDialect) {
  // A list under "items" is not a schema in draft 2020-12.
  const char* tuple = R"({"type":"object","properties":{"p":{"items":[{"type":"string"}]}}})";
  base::Result<ArgumentCheck> check = ValidateJsonSchemaValue(tuple, R"({"p":[1]})");
  ASSERT_TRUE(check) << check.error().Message();
  EXPECT_EQ(check->Violations, (std::vector<ArgumentViolation>{{"/p/0", "type", "string"}}));

  std::string declared = R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
                         R"("properties":{"p":{"items":[{"type":"string"}]}}})";
  EXPECT_FALSE(ValidateJsonSchemaValue(declared, "{}"));
}

TEST(ArgumentValidationTest, AtMostEightViolations) {
  struct Case {
    const char* Name;
    int SchemaViolations;
    int Own;
    size_t Want;
    int WantOwnCalls;
  };
  const Case cases[] = {
      {"schema fills the list", 8, 3, 8, 0},
      {"own checks fill the rest", 5, 5, 8, 1},
      {"own checks after a valid schema", 0, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SelfCheckingTool tool(EightStringProperties(), c.Own);
    base::Result<ArgumentCheck> check = ValidateArguments(tool, IntArguments(c.SchemaViolations));
    ASSERT_TRUE(check) << c.Name;
    EXPECT_EQ(check->Violations.size(), c.Want) << c.Name;
    EXPECT_EQ(tool.Calls.load(), c.WantOwnCalls) << c.Name;
    if (c.SchemaViolations > 0 && c.Own > 0 && c.Want > static_cast<size_t>(c.SchemaViolations)) {
      EXPECT_EQ(check->Violations[c.SchemaViolations].Keyword, "own") << c.Name;
    }
  }
  // Many more failures than fit still give eight.
  base::Result<ArgumentCheck> many =
      ValidateJsonSchemaValue(R"({"additionalProperties":{"type":"string"}})", IntArguments(40));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->Violations.size(), kMaxArgumentViolations);
}

TEST(ArgumentValidationTest, QuotedSchemaValuesAreBounded) {
  std::string schema = R"({"properties":{"e":{"enum":[)";
  for (int i = 0; i < 20; ++i) {
    if (i > 0) schema += ",";
    schema += "\"" + std::string(100, static_cast<char>('a' + i)) + "\"";
  }
  schema += "]},\"c\":{\"const\":\"" + std::string(300, 'z') + "\"}}}";
  base::Result<ArgumentCheck> check = ValidateJsonSchemaValue(schema, R"({"e":1,"c":2})");
  ASSERT_TRUE(check);
  ASSERT_EQ(check->Violations.size(), 2u);
  // Violations come in the order of the arguments' keys: "c" before "e".
  const std::string& listed = check->Violations[1].Expected;
  EXPECT_EQ(listed.size(), std::string("one of: ").size() + 512) << listed;
  EXPECT_TRUE(listed.ends_with("...")) << listed;
  const std::string& constant = check->Violations[0].Expected;
  EXPECT_EQ(constant, "constant: \"" + std::string(252, 'z') + "...");
}

TEST(ArgumentValidationTest, CacheCompilesEachSchemaOnceAndForgetsOnRequest) {
  const std::string schema = R"({"type":"object","title":"cache probe 1"})";
  std::string fingerprint = SchemaFingerprint(schema);
  InvalidateArgumentSchemas({fingerprint});
  EXPECT_FALSE(detail::ArgumentSchemaCache().Contains(fingerprint));
  ASSERT_TRUE(ValidateArguments(FakeTool("one", schema), "{}"));
  ASSERT_TRUE(ValidateArguments(FakeTool("two", " " + schema + " "), "{}"));
  EXPECT_TRUE(detail::ArgumentSchemaCache().Contains(fingerprint));
  InvalidateArgumentSchemas({"", fingerprint});
  EXPECT_FALSE(detail::ArgumentSchemaCache().Contains(fingerprint));
}

TEST(ArgumentValidationTest, CacheEvictsTheLeastRecentlyUsed) {
  detail::SchemaCache cache(2);
  int compiles = 0;
  auto compile = [&] {
    ++compiles;
    return std::make_shared<const detail::CompiledArgumentSchema>();
  };
  auto a = cache.GetOrCompile("a", compile);
  (void)cache.GetOrCompile("b", compile);
  EXPECT_EQ(cache.GetOrCompile("a", compile), a);  // a is now the most recent
  (void)cache.GetOrCompile("c", compile);
  EXPECT_EQ(compiles, 3);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_TRUE(cache.Contains("a"));
  EXPECT_FALSE(cache.Contains("b"));
  EXPECT_TRUE(cache.Contains("c"));
}

TEST(ArgumentValidationTest, ConcurrentCallersShareOneEntry) {
  detail::SchemaCache cache(8);
  std::atomic<int> compiles = 0;
  std::vector<detail::CompiledEntry> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = cache.GetOrCompile("same", [&] {
        ++compiles;
        return std::make_shared<const detail::CompiledArgumentSchema>();
      });
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_GE(compiles.load(), 1);
  for (const auto& entry : seen) EXPECT_EQ(entry, seen[0]);

  const std::string schema = R"({"properties":{"n":{"type":"integer"}}})";
  std::vector<std::thread> validators;
  std::atomic<int> wrong = 0;
  for (int i = 0; i < 8; ++i) {
    validators.emplace_back([&] {
      base::Result<ArgumentCheck> check = ValidateJsonSchemaValue(schema, R"({"n":"x"})");
      if (!check || check->Violations.size() != 1) ++wrong;
    });
  }
  for (std::thread& t : validators) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quillmar::tool
