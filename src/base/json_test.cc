#include "base/json.h"
#include "base/json_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::base {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string Encode(const ordered_json& value, JsonOptions options = {}) {
  Result<std::string> out = EncodeJson(value, options);
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out.value_or("<error>");
}

TEST(JsonStringTest, EscapesLikeTheStoredFormat) {
  struct Case {
    const char* Name;
    std::string Input;
    std::string Want;       // with HTML escaping (the default)
    std::string WantPlain;  // with escape_html off
  };
  const Case cases[] = {
      {"plain", "hello", R"("hello")", R"("hello")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")",
       R"("\u0000\u0001\u001f\u000b")"},
      {"delete kept", "\x7f", "\"\x7f\"", "\"\x7f\""},
      {"html characters", "<a href=\"x\">&</a>",
       R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")", R"("<a href=\"x\">&</a>")"},
      {"slash kept", "a/b", R"("a/b")", R"("a/b")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")",
       R"("a\u2028b\u2029c")"},
      {"non-ASCII kept", "héllo 世界 😀", "\"héllo 世界 😀\"", "\"héllo 世界 😀\""},
      {"encoded U+FFFD kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\"", "\"\xEF\xBF\xBD\""},
      {"lone invalid byte", "a\xffz", R"("a\ufffdz")", R"("a\ufffdz")"},
      {"truncated sequence: one per byte", "a\xE2\x82", R"("a\ufffd\ufffd")", R"("a\ufffd\ufffd")"},
      {"encoded surrogate: one per byte", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd")"},
      {"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"empty", "", R"("")", R"("")"},
  };
  for (const Case& c : cases) {
    std::string html;
    AppendJsonString(html, c.Input, /*escape_html=*/true);
    EXPECT_EQ(html, c.Want) << c.Name;
    std::string plain;
    AppendJsonString(plain, c.Input, /*escape_html=*/false);
    EXPECT_EQ(plain, c.WantPlain) << c.Name;
  }
}

TEST(JsonNumberTest, FloatsUseShortestFormAndSwitchToExponentAtTheBounds) {
  struct Case {
    double Value;
    const char* Want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {12345.678, "12345.678"},
  };
  for (const Case& c : cases) {
    JsonWriter writer;
    writer.Double(c.Value);
    Result<std::string> out = writer.Finish();
    ASSERT_TRUE(out.has_value()) << c.Want;
    EXPECT_EQ(*out, c.Want) << "value " << c.Value;
  }
}

TEST(JsonNumberTest, IntegersAreExact) {
  EXPECT_EQ(Encode(ordered_json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(Encode(ordered_json(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(Encode(ordered_json(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  EXPECT_EQ(Encode(ordered_json(9007199254740993LL)), "9007199254740993");
}

TEST(JsonNumberTest, NanAndInfinityAreRefused) {
  struct Case {
    double Value;
    const char* WantError;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    ordered_json record = {{"a", 1}, {"b", c.Value}};
    Result<std::string> out = EncodeJson(record);
    ASSERT_FALSE(out.has_value()) << c.WantError;
    EXPECT_EQ(out.error().Message(), c.WantError);
  }
}

TEST(JsonOrderTest, RecordsKeepDeclaredOrderAndMapsSortByBytes) {
  ordered_json record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  record["mid"] = json{{"b", 1}, {"B", 2}, {"a", 3}, {"\xC3\xA9", 4}, {"aa", 5}};
  EXPECT_EQ(Encode(record), R"({"zeta":1,"alpha":2,"mid":{"B":2,"a":3,"aa":5,"b":1,"é":4}})");

  // A map built as nlohmann::json encodes in byte order on its own too.
  Result<std::string> map_out = EncodeJson(json{{"z", true}, {"a", nullptr}, {"m", "x"}});
  ASSERT_TRUE(map_out.has_value());
  EXPECT_EQ(*map_out, R"({"a":null,"m":"x","z":true})");
}

TEST(JsonOrderTest, WriterFieldsFollowCallOrderAndStdMapsSort) {
  JsonWriter writer;
  writer.BeginObject()
      .Field("role", "user")
      .Field("count", 3)
      .Field("ratio", 0.5)
      .Field("ok", true)
      .Field("ids", std::vector<std::string>{"b", "a"})
      .Field("extra", std::map<std::string, int>{{"z", 1}, {"a", 2}})
      .Field("nested", std::vector<std::map<std::string, bool>>{{{"k", false}}})
      .EndObject();
  Result<std::string> out = writer.Finish();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"({"role":"user","count":3,"ratio":0.5,"ok":true,"ids":["b","a"],)"
                  R"("extra":{"a":2,"z":1},"nested":[{"k":false}]})");
}

TEST(JsonOmitEmptyTest, EmptyValuesAreLeftOut) {
  JsonWriter writer;
  writer.BeginObject()
      .FieldOmitEmpty("empty_string", std::string())
      .FieldOmitEmpty("false", false)
      .FieldOmitEmpty("zero", 0)
      .FieldOmitEmpty("zero_float", 0.0)
      .FieldOmitEmpty("negative_zero", -0.0)
      .FieldOmitEmpty("empty_list", std::vector<int>{})
      .FieldOmitEmpty("empty_map", std::map<std::string, int>{})
      .FieldOmitEmpty("null", json())
      .FieldOmitEmpty("empty_object", json::object())
      .RawFieldOmitEmpty("empty_raw", "")
      .FieldOmitEmpty("text", "x")
      .FieldOmitEmpty("one", 1)
      .FieldOmitEmpty("list", std::vector<int>{0})
      .RawFieldOmitEmpty("raw", "null")
      .Field("kept_empty", "")
      .EndObject();
  Result<std::string> out = writer.Finish();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"({"text":"x","one":1,"list":[0],"raw":null,"kept_empty":""})");
}

TEST(JsonOmitEmptyTest, SetOmitEmptyOnRecords) {
  ordered_json record;
  record["id"] = "a";
  SetOmitEmpty(record, "name", std::string());
  SetOmitEmpty(record, "count", 0);
  SetOmitEmpty(record, "tags", json::array());
  SetOmitEmpty(record, "args", RawJson(""));
  SetOmitEmpty(record, "flag", true);
  SetOmitEmpty(record, "note", "n");
  EXPECT_EQ(Encode(record), R"({"id":"a","flag":true,"note":"n"})");
}

TEST(JsonRawTest, RawTextIsCompactedWithTokensVerbatim) {
  struct Case {
    const char* Name;
    std::string Raw;
    std::string Want;
    std::string WantPlain;
  };
  const Case cases[] = {
      {"white space removed", " { \"a\" : [ 1 , 2 ] ,\n\t\"b\" : { } } ", R"({"a":[1,2],"b":{}})",
       R"({"a":[1,2],"b":{}})"},
      {"numbers verbatim", "[1.0, 1e2, -0, 1E-07, 12345678901234567890123]",
       "[1.0,1e2,-0,1E-07,12345678901234567890123]", "[1.0,1e2,-0,1E-07,12345678901234567890123]"},
      {"key order kept", R"({"z":1,"a":2})", R"({"z":1,"a":2})", R"({"z":1,"a":2})"},
      {"escapes kept as written", R"(["\u0041\/\n", "a\"b"])", R"(["\u0041\/\n","a\"b"])",
       R"(["\u0041\/\n","a\"b"])"},
      {"html escaped inside strings", R"({"h":"<b>&amp;</b>"})",
       R"({"h":"\u003cb\u003e\u0026amp;\u003c/b\u003e"})", R"({"h":"<b>&amp;</b>"})"},
      {"separators escaped", "\"a\u2028b\u2029\"", R"("a\u2028b\u2029")", R"("a\u2028b\u2029")"},
      {"string white space kept", R"(" a  b ")", R"(" a  b ")", R"(" a  b ")"},
      {"literals", " [ true , false , null ] ", "[true,false,null]", "[true,false,null]"},
  };
  for (const Case& c : cases) {
    Result<std::string> html = CompactJson(c.Raw, true);
    ASSERT_TRUE(html.has_value()) << c.Name << ": " << html.error().Message();
    EXPECT_EQ(*html, c.Want) << c.Name;
    Result<std::string> plain = CompactJson(c.Raw, false);
    ASSERT_TRUE(plain.has_value()) << c.Name;
    EXPECT_EQ(*plain, c.WantPlain) << c.Name;
  }
}

TEST(JsonRawTest, RawMembersInsideRecords) {
  ordered_json record;
  record["name"] = "read_file";
  record["arguments"] = RawJson(R"( {"path": "a<b", "n": 1.50} )");
  record["empty"] = RawJson("");
  EXPECT_EQ(Encode(record),
            R"({"name":"read_file","arguments":{"path":"a\u003cb","n":1.50},"empty":null})");

  JsonWriter writer;
  writer.BeginArray().Raw("[ ]").Raw(" 7 ").EndArray();
  Result<std::string> out = writer.Finish();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "[[],7]");
}

TEST(JsonRawTest, InvalidRawTextIsAnError) {
  const char* cases[] = {
      "{",   "[1,]",  "{\"a\" 1}", "{\"a\":1,}", "01",         "1.",      "1e",          "-",
      "tru", "trux",  "nul",       "\"abc",      "\"a\x01b\"", "\"\\x\"", "\"\\u12g4\"", "[1] 2",
      "   ", "{1:2}", "'a'",       "[1 2]",      "NaN",        "+1",      "{\"a\":}",    "]",
  };
  for (const char* raw : cases) {
    Result<std::string> compact = CompactJson(raw);
    EXPECT_FALSE(compact.has_value()) << "accepted " << raw << " as " << compact.value_or("");
    JsonWriter writer;
    writer.BeginObject().RawField("x", raw).EndObject();
    Result<std::string> out = writer.Finish();
    ASSERT_FALSE(out.has_value()) << raw;
    EXPECT_TRUE(out.error().Message().starts_with("json: raw value: ")) << out.error().Message();
  }
}

TEST(JsonRawTest, ErrorsNameTheProblem) {
  EXPECT_EQ(CompactJson("[1,]").error().Message(),
            "invalid character ']' looking for beginning of value at offset 3");
  EXPECT_EQ(CompactJson("{\"a\":1").error().Message(), "unexpected end of JSON input");
  EXPECT_EQ(CompactJson("[1] x").error().Message(),
            "invalid character 'x' after top-level value at offset 4");
}

TEST(JsonIndentTest, TwoSpaceLayout) {
  ordered_json record;
  record["name"] = "x";
  record["empty_object"] = json::object();
  record["empty_list"] = json::array();
  record["list"] = {1, "two", json::object()};
  record["nested"] = json{{"k", {{"deep", true}}}};
  record["raw"] = RawJson(R"({ "a" : [ ] , "b": [1] })");
  const std::string want = R"({
  "name": "x",
  "empty_object": {},
  "empty_list": [],
  "list": [
    1,
    "two",
    {}
  ],
  "nested": {
    "k": {
      "deep": true
    }
  },
  "raw": {
    "a": [],
    "b": [
      1
    ]
  }
})";
  EXPECT_EQ(Encode(record, {.Indent = "  "}), want);
  EXPECT_EQ(Encode(ordered_json::object(), {.Indent = "  "}), "{}");
  EXPECT_EQ(Encode(ordered_json("a:b,{c}"), {.Indent = "  "}), R"("a:b,{c}")");
  EXPECT_EQ(Encode(ordered_json{{"a", "x\"],"}}, {.Indent = " "}), "{\n \"a\": \"x\\\"],\"\n}");
}

TEST(JsonIndentTest, EscapeHtmlOptionAppliesToWholeValue) {
  ordered_json record = {{"<k>", "a&b"}, {"raw", RawJson(R"("<>")")}};
  EXPECT_EQ(Encode(record), R"({"\u003ck\u003e":"a\u0026b","raw":"\u003c\u003e"})");
  EXPECT_EQ(Encode(record, {.EscapeHtml = false}), R"({"<k>":"a&b","raw":"<>"})");
}

TEST(JsonEncodeTest, DeepNestingDoesNotExhaustTheStack) {
  std::string text(100000, '[');
  text += std::string(100000, ']');
  ordered_json value = ordered_json::array();
  ordered_json* cursor = &value;
  for (int i = 0; i < 100000; ++i) {
    cursor->push_back(ordered_json::array());
    cursor = &(*cursor)[0];
  }
  Result<std::string> out = EncodeJson(value);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 200002u);
  EXPECT_TRUE(CompactJson(text).has_value());
}

TEST(JsonParseTest, ParsesAndNeverThrows) {
  Result<json> value = ParseJson(R"( {"b": [1, 2.5, "x"], "a": {"n": null}, "t": true} )");
  ASSERT_TRUE(value.has_value()) << value.error().Message();
  EXPECT_EQ((*value)["b"][1].get<double>(), 2.5);
  EXPECT_TRUE((*value)["a"]["n"].is_null());
  EXPECT_EQ(*EncodeJson(*value), R"({"a":{"n":null},"b":[1,2.5,"x"],"t":true})");

  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"a\x01\"", "1 2"}) {
    Result<json> parsed = ParseJson(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_FALSE(parsed.error().Message().empty());
    EXPECT_FALSE(parsed.error().Message().starts_with("[json.exception"))
        << parsed.error().Message();
  }
}

TEST(JsonParseTest, InvalidTextInsideStringsBecomesReplacementCharacter) {
  struct Case {
    const char* Name;
    std::string Input;
    std::string Want;  // the decoded string
  };
  const Case cases[] = {
      {"invalid byte", "\"a\xffz\"", "a\xEF\xBF\xBDz"},
      {"truncated sequence", "\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"lone high surrogate", R"("a\ud800b")",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", R"("\udc00")", "\xEF\xBF\xBD"},
      {"high surrogate then non-surrogate escape", R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"two high surrogates", R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid pair kept", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // Both ends of the surrogate ranges.
      {"last before surrogates", R"("\ud7ff")", "\xED\x9F\xBF"},
      {"first after surrogates", R"("\ue000")", "\xEE\x80\x80"},
      {"lowest pair", R"("\ud800\udc00")", "\xF0\x90\x80\x80"},
      {"highest pair", R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {"last high, first low", R"("\udbff\udc00")", "\xF4\x8F\xB0\x80"},
      {"last low alone", R"("\udfff")", "\xEF\xBF\xBD"},
      {"high surrogate then first after surrogates", R"("\udbff\ue000")",
       "\xEF\xBF\xBD\xEE\x80\x80"},
      {"high surrogate then last before surrogates", R"("\ud800\ud7ff")",
       "\xEF\xBF\xBD\xED\x9F\xBF"},
      {"escaped backslash before u", R"("\\ud800")", "\\ud800"},
      {"valid text untouched", "\"h\xC3\xA9\"", "h\xC3\xA9"},
  };
  for (const Case& c : cases) {
    Result<json> value = ParseJson(c.Input);
    ASSERT_TRUE(value.has_value()) << c.Name << ": " << value.error().Message();
    EXPECT_EQ(value->get<std::string>(), c.Want) << c.Name;
  }
  // Inside keys too.
  Result<json> keyed = ParseJson("{\"k\xff\":1}");
  ASSERT_TRUE(keyed.has_value());
  EXPECT_TRUE(keyed->contains("k\xEF\xBF\xBD"));
  // Outside strings an invalid byte is still a syntax error.
  EXPECT_FALSE(ParseJson("[1,\xff]").has_value());
}

TEST(JsonParseTest, NestingIsBounded) {
  const std::string ok = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(ParseJson(ok).has_value());
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  Result<json> parsed = ParseJson(deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().Message(), "exceeded max depth");
  // Brackets inside strings do not count.
  const std::string quoted = "\"" + std::string(20000, '[') + "\"";
  EXPECT_TRUE(ParseJson(quoted).has_value());
}

TEST(JsonParseTest, NumbersBeyondADoubleKeepTheirTextOnlyWhenAsked) {
  struct Case {
    std::string Text;
    // The texts kept when out-of-range numbers are allowed; empty: a parse
    // error either way.
    std::vector<std::pair<std::string, std::string>> Kept;
    bool Refused;  // refused by default
  };
  const std::string nines(400, '9');
  const Case cases[] = {
      {R"({"max":1e400})", {{"/max", "1e400"}}, true},
      {R"([-12.5E+99999, 2.5, 7])", {{"/0", "-12.5E+99999"}, {"/1", "2.5"}}, true},
      {"[1, " + nines + "]", {{"/1", nines}}, true},
      {R"({"a":"1e400","b":[0.0000e400, 1e-400]})", {{"/b/0", "0.0000e400"}, {"/b/1", "1e-400"}},
       false},
      {R"({"s":"\"1e400","n":1e400})", {{"/n", "1e400"}}, true},
      // Stand-ins never make a malformed number well formed.
      {"[01e400]", {}, true},
      {"[1e400e5]", {}, true},
      {"[1.e400]", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<JsonNumberText> strict;
    EXPECT_EQ(!ParseJsonKeepingNumbers(c.Text, strict).has_value(), c.Refused);
    std::vector<JsonNumberText> numbers;
    Result<json> kept = ParseJsonKeepingNumbers(c.Text, numbers, OutOfRangeNumbers::kKeepText);
    if (c.Kept.empty()) {
      EXPECT_FALSE(kept.has_value());
      continue;
    }
    ASSERT_TRUE(kept.has_value()) << kept.error().Message();
    std::vector<std::pair<std::string, std::string>> got;
    for (const JsonNumberText& n : numbers) got.emplace_back(n.Pointer, n.Text);
    EXPECT_EQ(got, c.Kept);
  }
  std::vector<JsonNumberText> numbers;
  Result<json> signs =
      ParseJsonKeepingNumbers("[1e400,-1e400]", numbers, OutOfRangeNumbers::kKeepText);
  ASSERT_TRUE(signs.has_value());
  EXPECT_EQ((*signs)[0].get<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ((*signs)[1].get<double>(), std::numeric_limits<double>::lowest());
}

TEST(JsonParseTest, RoundTripIsByteIdentical) {
  const std::string lines[] = {
      R"({"a":[1,-2,3.25,1e-7,1e+21,"x\u003cy\u0026"],"b":{"c":null,"d":false},"e":"\u2028😀"})",
      R"([{},[],"",0,-0.5,18446744073709551615,-9223372036854775808])",
  };
  for (const std::string& line : lines) {
    Result<json> value = ParseJson(line);
    ASSERT_TRUE(value.has_value()) << line;
    Result<std::string> again = EncodeJson(*value);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, line);
  }
}

TEST(JsonValueTest, UnsupportedBinaryIsAnError) {
  ordered_json value = ordered_json::binary({1, 2, 3});
  Result<std::string> out = EncodeJson(value);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Message(), "json: unsupported value: binary");
}

}  // namespace
}  // namespace quillmar::base
