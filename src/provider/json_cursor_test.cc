#include "provider/json_cursor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmar::provider {
namespace {

// Whether the text is one JSON value as the tree parser sees it.
bool TreeAccepts(std::string_view text) { return nlohmann::json::accept(text.begin(), text.end()); }

// The cursor accepts exactly the well-formed texts it is sure about; it may
// refuse a well-formed text only for the reasons it documents, and never
// accepts a malformed one.
TEST(JsonCursorTest, SkipAcceptsWhatTheTreeParserAccepts) {
  struct Case {
    const char* Name;
    std::string Text;
    bool Accepted;
  } cases[] = {
      {"object", R"({"a":[1,-2.5e3,true,false,null,"x"],"b":{}})", true},
      {"nested empty", R"([[],{},[{}],{"a":[]}])", true},
      {"white space", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", true},
      {"escapes", R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")", true},
      {"utf-8", "\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
      {"zero", "0", true},
      {"negative zero", "-0", true},
      {"trailing comma in object", R"({"a":1,})", false},
      {"trailing comma in array", "[1,]", false},
      {"leading comma", "[,1]", false},
      {"missing colon", R"({"a" 1})", false},
      {"missing comma", R"({"a":1 "b":2})", false},
      {"unclosed object", R"({"a":1)", false},
      {"unclosed string", R"("abc)", false},
      {"bare word", "nul", false},
      {"leading zero", "01", false},
      {"lone minus", "-", false},
      {"fraction without digits", "1.", false},
      {"exponent without digits", "1e+", false},
      {"raw control character", "\"a\x01\"", false},
      {"bad escape", R"("\x41")", false},
      {"short unicode escape", R"("\u12")", false},
      {"single quotes", "'a'", false},
      {"two values", "1 2", false},
      {"overlong utf-8", "\"\xc0\xaf\"", false},
      {"utf-16 surrogate in utf-8", "\"\xed\xa0\x80\"", false},
      {"truncated utf-8", "\"\xe2\x82\"", false},
      {"empty", "", false},
      {"exponent too large for a double", "1e400", false},
      {"negative number too large for a double", "[-12.5E+99999]", false},
      {"integer too large for a double", std::string(400, '9'), false},
      {"tiny exponent", "1e-400", true},
      {"large exponent a double holds", "1.5e300", true},
  };
  for (const Case& c : cases) {
    JsonCursor cursor(c.Text);
    bool accepted = cursor.Skip() && cursor.AtEnd();
    EXPECT_EQ(accepted, c.Accepted) << c.Name;
    EXPECT_EQ(TreeAccepts(c.Text), c.Accepted) << c.Name << ": the table disagrees with the tree";
  }
}

TEST(JsonCursorTest, StringsAndIntegersDecodeAsTheTreeDoes) {
  for (std::string text :
       {R"("plain")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u20ac\ud83d\ude00")", "\"h\xc3\xa9\"",
        R"("")", R"("\u0000x")"}) {
    JsonCursor cursor(text);
    std::string out;
    ASSERT_TRUE(cursor.String(out) && cursor.AtEnd()) << text;
    EXPECT_EQ(out, nlohmann::json::parse(text).get<std::string>()) << text;
    // The same string as a view, into the text or into the scratch room.
    JsonCursor viewed(text);
    std::string_view view;
    std::string scratch;
    ASSERT_TRUE(viewed.StringViewOrNull(view, scratch) && viewed.AtEnd()) << text;
    EXPECT_EQ(view, out) << text;
  }
  // Null leaves what was there; any other value fails the cursor.
  for (std::string text : {"null", " null ", "nul", "7", "[]", "\"a", "\"\\x\""}) {
    JsonCursor cursor(text);
    std::string_view view = "before";
    std::string scratch;
    bool null = text.find("null") != std::string::npos;
    EXPECT_EQ(cursor.StringViewOrNull(view, scratch) && cursor.AtEnd(), null) << text;
    if (null) EXPECT_EQ(view, "before") << text;
    std::string out = "before";
    JsonCursor again(text);
    EXPECT_EQ(again.StringOrNull(out) && again.AtEnd(), null) << text;
    if (null) EXPECT_EQ(out, "before") << text;
  }
  for (std::string text : {"0", "-0", "42", "-42", "999999999999999999", "-999999999999999999"}) {
    JsonCursor cursor(text);
    int64_t out = 7;
    ASSERT_TRUE(cursor.Int(out) && cursor.AtEnd()) << text;
    EXPECT_EQ(out, nlohmann::json::parse(text).get<int64_t>()) << text;
  }
  // Left to the tree decoder: not integers, or too long to be sure of.
  for (std::string text : {"1.0", "1e2", "1234567890123456789", "\"1\"", "null"}) {
    JsonCursor cursor(text);
    int64_t out = 0;
    EXPECT_FALSE(cursor.Int(out)) << text;
    EXPECT_TRUE(cursor.Failed()) << text;
  }
  // A lone surrogate escape is left to the tree decoder too.
  for (std::string text : {R"("\ud83d")", R"("\ude00")", R"("\ud83dx")"}) {
    JsonCursor cursor(text);
    std::string out;
    EXPECT_FALSE(cursor.String(out)) << text;
  }
}

// Strings are scanned many bytes at a time: a byte that ends the plain run
// (a quote, an escape, a control byte, UTF-8 good or bad) must be found at
// every offset of a long string, in a key as in a value, and read as the tree
// reads it.
TEST(JsonCursorTest, SpecialBytesAreFoundAtEveryOffset) {
  const std::string specials[] = {"\\\"", "\\\\", "\\n",      "\\u00e9",      "\x01",
                                  "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                  "\xc3", "\x80", "\xff",     "\"",           "\\"};
  for (size_t offset = 0; offset < 40; ++offset) {
    for (const std::string& special : specials) {
      std::string body = std::string(offset, 'a') + special + std::string(40 - offset, 'b');
      std::string text = "\"" + body + "\"";
      std::string object = "{" + text + ":1}";
      bool tree = TreeAccepts(text);
      std::string where = "offset " + std::to_string(offset) + ", bytes " + special;

      JsonCursor value(text);
      std::string out;
      bool read = value.String(out) && value.AtEnd();
      EXPECT_EQ(read, tree) << where;
      if (read && tree) EXPECT_EQ(out, nlohmann::json::parse(text).get<std::string>()) << where;

      JsonCursor skipped(text);
      EXPECT_EQ(skipped.Skip() && skipped.AtEnd(), tree) << where;

      JsonCursor member(object);
      std::string_view key;
      bool keyed = member.BeginObject() && member.NextMember(key) && member.Skip() &&
                   !member.NextMember(key) && member.AtEnd();
      EXPECT_EQ(keyed, tree) << where;
    }
  }
}

TEST(JsonCursorTest, WalksMembersAndElementsInOrder) {
  JsonCursor cursor(R"({"a":1, "k\u0065y":[true,"x",{"b":null}], "c":"d"})");
  ASSERT_TRUE(cursor.BeginObject());
  std::string_view key;
  ASSERT_TRUE(cursor.NextMember(key));
  EXPECT_EQ(key, "a");
  int64_t a = 0;
  ASSERT_TRUE(cursor.Int(a));
  EXPECT_EQ(a, 1);
  ASSERT_TRUE(cursor.NextMember(key));
  EXPECT_EQ(key, "key") << "escaped keys are unescaped";
  ASSERT_TRUE(cursor.BeginArray());
  std::vector<JsonCursor::Kind> kinds;
  std::string_view raw;
  while (cursor.NextElement()) {
    kinds.push_back(cursor.Peek());
    ASSERT_TRUE(cursor.Raw(raw));
  }
  EXPECT_EQ(raw, R"({"b":null})");
  EXPECT_EQ(kinds,
            (std::vector<JsonCursor::Kind>{JsonCursor::Kind::kTrue, JsonCursor::Kind::kString,
                                           JsonCursor::Kind::kObject}));
  ASSERT_TRUE(cursor.NextMember(key));
  EXPECT_EQ(key, "c");
  ASSERT_TRUE(cursor.Skip());
  EXPECT_FALSE(cursor.NextMember(key));
  EXPECT_TRUE(cursor.AtEnd());
}

TEST(JsonCursorTest, NestingDeeperThanTheBoundIsLeftToTheTree) {
  auto nested = [](int levels) {
    return std::string(levels, '[') + "1" + std::string(levels, ']');
  };
  std::string deeper = nested(JsonCursor::kMaxDepth + 1);
  JsonCursor too_deep(deeper);
  EXPECT_FALSE(too_deep.Skip());
  std::string deepest = nested(JsonCursor::kMaxDepth);
  JsonCursor cursor(deepest);
  EXPECT_TRUE(cursor.Skip() && cursor.AtEnd());
}

}  // namespace
}  // namespace quillmar::provider
