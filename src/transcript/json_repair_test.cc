#include "transcript/json_repair.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"

namespace quillmar::transcript {
namespace {

std::string Repeat(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out.append(unit);
  return out;
}

TEST(ValidJsonTest, Grammar) {
  struct Case {
    const char* Name;
    std::string Text;
    bool Want;
  } cases[] = {
      {"object", R"({"a":[1,2.5e-3,-0,true,false,null,"x\u00e9\n"]})", true},
      {"surrounding space", " \t\r\n[ ] \n", true},
      {"scalar", "\"s\"", true},
      {"number exponent", "1E+9", true},
      {"raw high bytes in a string", "\"\xff\xfe\"", true},
      {"empty", "", false},
      {"only space", "  ", false},
      {"two values", "{} {}", false},
      {"trailing comma", "[1,]", false},
      {"object trailing comma", R"({"a":1,})", false},
      {"missing colon", R"({"a" 1})", false},
      {"non-string key", "{1:2}", false},
      {"mismatched closer", "[1}", false},
      {"leading zero", "01", false},
      {"bare minus", "-", false},
      {"dot without digits", "1.", false},
      {"exponent without digits", "1e", false},
      {"bad literal", "tru", false},
      {"bad escape", R"("\x")", false},
      {"short unicode escape", R"("\u12")", false},
      {"control character in string", "\"a\nb\"", false},
      {"unterminated string", "\"abc", false},
      {"single quotes", "'a'", false},
      {"unclosed", "[[]", false},
      {"extra closer", "[]]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidJson(c.Text), c.Want) << c.Name << ": " << c.Text;
}

TEST(ValidJsonTest, DepthBound) {
  const std::string at_limit = Repeat("[", kMaxJsonDepth) + Repeat("]", kMaxJsonDepth);
  const std::string beyond = "[" + at_limit + "]";
  EXPECT_TRUE(ValidJson(at_limit));
  EXPECT_FALSE(ValidJson(beyond));
  EXPECT_FALSE(ValidJson(Repeat("[", 1'000'000) + Repeat("]", 1'000'000)));
}

// Every prefix of these documents is a cut a stream can make.
const char* const kDocuments[] = {
    R"({"path":"src/main.cc","edits":[{"old":"a\"b\\","new":"c"},{"old":"","new":null}],"dry":false,"n":-12.5e+3})",
    R"([1, [2, [3, {"k": [true, {"x": "y\u00e9z"}]}]], "tail\\"])",
    "{\n  \"a\" : { \"b\" : [ 1 , 2 ] } ,\n  \"c\" : \"\\\\\\\"\" \n}\n",
    R"({"nested":{"deeper":{"deepest":[[[[]]],{}]}},"s":"\\u0041"})",
};

TEST(CloseTruncatedJsonTest, EveryCutOfNestedDocumentsGivesValidJson) {
  for (const std::string doc : kDocuments) {
    ASSERT_TRUE(ValidJson(doc)) << doc;
    EXPECT_EQ(CloseTruncatedJson(doc), doc);
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
      const std::string prefix = doc.substr(0, cut);
      const std::string closed = CloseTruncatedJson(prefix);
      EXPECT_TRUE(ValidJson(closed)) << "cut " << cut << " of " << doc << " gave " << closed;
      // An independent parser must agree that the result is JSON.
      EXPECT_TRUE(nlohmann::json::accept(closed)) << "cut " << cut << " gave " << closed;
      // A closed text keeps what was received, up to trailing white space,
      // a trailing comma or a dangling backslash.
      std::string kept = prefix;
      while (!kept.empty() && std::string_view(" \t\r\n").find(kept.back()) != std::string::npos) {
        kept.pop_back();
      }
      if (!kept.empty() && (kept.back() == ',' || kept.back() == '\\')) kept.pop_back();
      if (closed != "{}") {
        EXPECT_TRUE(closed.starts_with(kept)) << "cut " << cut << " gave " << closed;
      }
    }
  }
}

TEST(ValidJsonTest, AgreesWithAnotherParserOnEveryCut) {
  for (const std::string doc : kDocuments) {
    for (size_t cut = 0; cut <= doc.size(); ++cut) {
      const std::string prefix = doc.substr(0, cut);
      EXPECT_EQ(ValidJson(prefix), nlohmann::json::accept(prefix))
          << "cut " << cut << ": " << prefix;
    }
  }
}

TEST(CloseTruncatedJsonTest, Closings) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Want;
  } cases[] = {
      {"string cut in the middle", R"({"path":"src/ma)", R"({"path":"src/ma"})"},
      {"after key and colon", R"({"a":1,"b":)", R"({"a":1,"b":null})"},
      {"after colon and space", "{\"a\": \n", R"({"a":null})"},
      {"after value and comma", R"({"a":1,)", R"({"a":1})"},
      {"comma then space", "[1, ", "[1]"},
      {"inside a bare word", R"({"ok":tru)", "{}"},
      {"nested arrays", "[1, [2", "[1, [2]]"},
      {"dangling escape", R"({"a":"x\)", R"({"a":"x"})"},
      {"escaped backslash is not dangling", R"({"a":"x\\)", R"({"a":"x\\"})"},
      {"escaped quote stays inside", R"({"a":"x\")", R"({"a":"x\""})"},
      {"brackets inside strings ignored", R"({"a":"[{")", R"({"a":"[{"})"},
      {"after a key", R"({"a")", "{}"},
      {"trailing space kept", "{\"a\":1 ", "{\"a\":1 }"},
      {"empty", "", "{}"},
      {"already valid", R"({"a":[1]})", R"({"a":[1]})"},
      {"surplus closers", R"({"a":1}})", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(CloseTruncatedJson(c.Text), c.Want) << c.Name;
}

TEST(CloseTruncatedJsonTest, MillionDeepNestingIsBounded) {
  constexpr size_t kDepth = 1'000'000;
  struct Case {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"open arrays", Repeat("[", kDepth)},
      {"open objects", Repeat(R"({"a":)", kDepth)},
      {"complete but too deep", Repeat("[", kDepth) + Repeat("]", kDepth)},
      {"cut inside a deep string", Repeat(R"({"a":[")", kDepth)},
  };
  for (const auto& c : cases) {
    const std::string closed = CloseTruncatedJson(c.Text);
    EXPECT_EQ(closed, "{}") << c.Name;
  }
  // Just inside the bound the nesting is closed, not discarded.
  const std::string closed = CloseTruncatedJson(Repeat("[", kMaxJsonDepth));
  EXPECT_EQ(closed, Repeat("[", kMaxJsonDepth) + Repeat("]", kMaxJsonDepth));
  EXPECT_TRUE(base::ParseJson(closed).has_value());
}

}  // namespace
}  // namespace quillmar::transcript
