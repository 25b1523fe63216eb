#include "provider/openai/stream_event.h"

#include <gtest/gtest.h>

#include "provider/payload_json.h"

namespace quillmar::provider::openai::detail {
namespace {

enum class Outcome {
  kFast,      // decoded in one pass, as the tree decoder decodes it
  kTreeOnly,  // left to the tree decoder, which decodes it
  kError,     // left to the tree decoder, which refuses it
};

// The one-pass decoder never answers differently from the tree decoder: it
// gives the same event or leaves the payload to it.
TEST(StreamEventTest, OnePassDecodingAgreesWithTheTree) {
  struct Case {
    const char* Name;
    std::string Payload;
    Outcome Want;
  } cases[] = {
      {"text delta",
       R"({"id":"c","choices":[{"index":0,"delta":{"content":"hi"},"finish_reason":null}]})",
       Outcome::kFast},
      {"reasoning fields", R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"r"}}]})",
       Outcome::kFast},
      {"null reasoning content", R"({"choices":[{"delta":{"reasoning_content":null}}]})",
       Outcome::kFast},
      {"escaped text", R"({"choices":[{"delta":{"content":"a\"b\n\u00e9\ud83d\ude00"}}]})",
       Outcome::kFast},
      {"tool call pieces",
       R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"call_9","type":"function","function":{"name":"f","arguments":"{\"a\":","thought_signature":"s1"},"extra_content":{"google":{"thought_signature":"s2"}}},{"index":0,"function":{"arguments":"1}"}}]}}]})",
       Outcome::kFast},
      {"usage with details",
       R"({"choices":[],"usage":{"prompt_tokens":1000,"completion_tokens":5,"total_tokens":1005,"prompt_tokens_details":{"cached_tokens":600},"completion_tokens_details":{"reasoning_tokens":3},"extra":[1,{"x":null}]}})",
       Outcome::kFast},
      {"finish only", R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", Outcome::kFast},
      {"error object", R"({"error":{"message":"overloaded","code":529}})", Outcome::kFast},
      {"later choices skipped", R"({"choices":[{"delta":{"content":"a"}},{"delta":7}]})",
       Outcome::kFast},
      {"nulls everywhere", R"({"choices":null,"usage":null,"error":null})", Outcome::kFast},
      {"white space around every token",
       " {\n \"choices\" :\t[ { \"delta\" : { \"content\" : \"a\" , \"reasoning\" : null } ,"
       " \"finish_reason\" : null } ] , \"usage\" : null , \"created\" : 1 }\r\n",
       Outcome::kFast},
      {"key given twice", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
       Outcome::kTreeOnly},
      {"delta given twice", R"({"choices":[{"delta":{"content":"a"},"delta":{"reasoning":"r"}}]})",
       Outcome::kTreeOnly},
      {"nulled after a value",
       R"({"choices":[{"delta":{"reasoning_content":"x","reasoning_content":null}}]})",
       Outcome::kTreeOnly},
      {"huge unsigned count", R"({"usage":{"prompt_tokens":18446744073709551615}})",
       Outcome::kTreeOnly},
      {"invalid utf-8", "{\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}", Outcome::kTreeOnly},
      {"fraction as count", R"({"usage":{"prompt_tokens":1.5}})", Outcome::kError},
      {"number too large for a double", R"({"choices":[],"created":1e999})", Outcome::kError},
      {"number as text", R"({"choices":[{"delta":{"content":5}}]})", Outcome::kError},
      {"choice not an object", R"({"choices":[7]})", Outcome::kError},
      {"not an object", R"([1,2])", Outcome::kError},
      {"null cut short", R"({"choices":[{"delta":{"content":nul}}]})", Outcome::kError},
      {"null misspelled for an object", R"({"usage":nulL})", Outcome::kError},
      {"null cut off at the end", R"({"usage":nu)", Outcome::kError},
      {"cut off", R"({"choices":[{"delta":{"content":"par)", Outcome::kError},
      {"trailing garbage", R"({"choices":[]} x)", Outcome::kError},
  };
  for (const Case& c : cases) {
    StreamEvent tree;
    base::Result<nlohmann::json> parsed = ParsePayloadJson(c.Payload);
    base::Result<void> decoded = parsed ? DecodeEvent(*parsed, tree) : base::Fail(parsed.error());
    StreamEvent fast;
    bool fast_ok = FastDecodeEvent(c.Payload, fast);
    if (fast_ok) {
      ASSERT_TRUE(decoded.has_value()) << c.Name << ": one pass took what the tree refuses";
      EXPECT_TRUE(fast == tree) << c.Name << ": the two decoders disagree";
    }
    switch (c.Want) {
      case Outcome::kFast:
        EXPECT_TRUE(fast_ok) << c.Name;
        break;
      case Outcome::kTreeOnly:
        EXPECT_FALSE(fast_ok) << c.Name;
        EXPECT_TRUE(decoded.has_value()) << c.Name;
        break;
      case Outcome::kError:
        EXPECT_FALSE(fast_ok) << c.Name;
        EXPECT_FALSE(decoded.has_value()) << c.Name;
        break;
    }
  }
}

// Runs of members remembered from the last event are taken only where the
// next event has the same bytes in the same place: every event of a stream
// still decodes as the tree decodes it on its own.
TEST(StreamEventTest, RememberedRunsNeverChangeWhatAnEventSays) {
  const std::string choice = R"("choices":[{"delta":{"content":"a"},"index":0}])";
  const std::string other = R"("choices":[{"delta":{"content":"b"},"index":0}])";
  struct Case {
    const char* Name;
    std::vector<std::string> Payloads;
  } cases[] = {
      {"same runs each time",
       {R"({"id":"c1","created":17,)" + choice + R"(,"model":"m","object":"chunk"})",
        R"({"id":"c1","created":17,)" + other + R"(,"model":"m","object":"chunk"})",
        R"({"id":"c1","created":17,)" + choice + R"(,"model":"m","object":"chunk"})"}},
      {"a number that goes on",
       {R"({"created":1,)" + choice + "}", R"({"created":12,)" + other + "}",
        R"({"created":1.5,)" + choice + "}", R"({"created":1e2,)" + other + "}"}},
      {"a used member in a remembered place",
       {R"({"x":1,)" + choice + R"(,"y":2})", R"({"usage":{"total_tokens":3},)" + choice + "}",
        R"({"x":1,)" + choice + R"(,"usage":{"total_tokens":4}})",
        R"({"x":1,)" + other + R"(,"y":2})"}},
      {"a used member given twice after the first",
       {R"({)" + choice + "}", R"({)" + choice + "," + other + "}", R"({)" + other + "}"}},
      {"the end changes",
       {R"({)" + choice + R"(,"y":2})", R"({)" + choice + R"(,"y":2} x)",
        R"({)" + choice + R"(,"y":2 })", R"({)" + choice + R"(,"y":2,})", R"({)" + choice + "}"}},
      {"cut off after a member used", {"{" + choice, "{" + choice + "}", "{" + other}},
      {"the start changes",
       {R"({"x":"a",)" + choice + "}", R"({"x":"a" ,)" + choice + "}", R"({"x":"a"})",
        R"({"x":"a",)" + other + "}", R"({"x":"b",)" + choice + "}"}},
  };
  for (const Case& c : cases) {
    SkippedRuns runs;
    for (const std::string& payload : c.Payloads) {
      StreamEvent tree;
      base::Result<nlohmann::json> parsed = ParsePayloadJson(payload);
      base::Result<void> decoded = parsed ? DecodeEvent(*parsed, tree) : base::Fail(parsed.error());
      StreamEvent alone;
      bool alone_ok = FastDecodeEvent(payload, alone);
      StreamEvent fast;
      bool fast_ok = FastDecodeEvent(payload, fast, &runs);
      EXPECT_EQ(fast_ok, alone_ok) << c.Name << ": " << payload;
      if (fast_ok) {
        ASSERT_TRUE(decoded.has_value()) << c.Name << ": one pass took what the tree refuses";
        EXPECT_TRUE(fast == tree) << c.Name << ": the two decoders disagree on " << payload;
      }
    }
  }
  // The runs of a stream are what its events repeat.
  SkippedRuns runs;
  StreamEvent event;
  ASSERT_TRUE(FastDecodeEvent(R"({"id":"c1",)" + choice + R"(,"model":"m"})", event, &runs));
  EXPECT_EQ(runs.Leading, R"("id":"c1")");
  EXPECT_EQ(runs.Trailing, R"(,"model":"m"})");
}

}  // namespace
}  // namespace quillmar::provider::openai::detail
