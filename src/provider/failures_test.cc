#include "provider/failures.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/context.h"
#include "http/net_errors.h"

namespace quillmar::provider {
namespace {

base::Error Reply(int status, std::string body, std::string provider = "acme") {
  ApiError api;
  api.Provider = std::move(provider);
  api.Status = status;
  api.Body = std::move(body);
  return MakeApiError(std::move(api));
}

TEST(FailureTextTest, EachFailureReadsAsItsKind) {
  ApiError api;
  api.Provider = "deepseek";
  api.Status = 500;
  EXPECT_EQ(api.Message(), "deepseek: status 500");
  api.Body = "boom";
  api.ToolContext = "tool \"x\": bad schema";
  EXPECT_EQ(api.Message(), "deepseek: status 500: boom\ntool \"x\": bad schema");

  AuthError auth;
  auth.Provider = "kimi";
  auth.Status = 401;
  EXPECT_EQ(auth.Message(),
            "authentication failed for provider \"kimi\" (HTTP 401): the API key is invalid or "
            "expired \u2014 update it (in .env or your environment) and retry, or run `quillmar "
            "setup`");
  auth.KeyEnv = "KIMI_API_KEY";
  auth.KeySource = ".env";
  EXPECT_NE(auth.Message().find("KIMI_API_KEY from .env is invalid"), std::string::npos)
      << auth.Message();

  QuotaError quota("kimi", 402, "");
  EXPECT_EQ(quota.Message(),
            "provider \"kimi\" credits or subscription quota exhausted (HTTP 402); check account "
            "allowance before continuing");
  const auto* cause = base::As<ApiError>(base::Make<QuotaError>(quota));
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->Status, 402);
  EXPECT_EQ(cause->Body, "");

  EXPECT_EQ(ContextLimitError(base::Error()).Message(), "context limit exceeded");
  EXPECT_EQ(OutputLimitError(base::Error()).Message(), "output token limit exceeded");
  EXPECT_EQ(ReasoningReplayError(base::Error()).Message(), "reasoning replay rejected");
  EXPECT_EQ(StreamInterruptedError(base::Error(), "").Message(), "stream interrupted");
  EXPECT_EQ(ContextLimitError(Reply(400, "x")).Message(), "acme: status 400: x");
}

struct ContextLimitCase {
  const char* Name;
  int Status;
  const char* Body;
  bool Recognised;
  int64_t Window, Requested, Prompt, Completion;
};

TEST(ParseContextLimitTest, RecognisesVendorTexts) {
  const ContextLimitCase cases[] = {
      {"openai sentence", 400,
       "This model's maximum context length is 100 tokens. However, you requested 120 tokens (90 "
       "in the messages, 30 in the completion).",
       true, 100, 120, 90, 30},
      {"openai sentence inside json", 400,
       R"({"error":{"message":"This model's maximum context length is 100 tokens. However, you requested 120 tokens (90 in the messages, 30 in the completion).","type":"invalid_request_error"}})",
       true, 100, 120, 90, 30},
      {"sum mismatch rejected", 400,
       "This model's maximum context length is 100 tokens. However, you requested 121 tokens (90 "
       "in the messages, 30 in the completion). prompt is too long: 210 tokens > 200 maximum",
       false, 0, 0, 0, 0},
      {"input and max_tokens", 400, "input length and `max_tokens` exceed context limit: 90 + 30 > 100",
       true, 100, 120, 90, 30},
      {"prompt too long", 400, "prompt is too long: 210 tokens > 200 maximum", true, 200, 210, 210,
       0},
      {"prompt too long swapped", 400, "prompt is too long: 200 tokens > 210 maximum", false, 0, 0,
       0, 0},
      {"json figures", 422,
       R"({"error":{"max_context_length":1000,"prompt_tokens":900,"completion_tokens":200}})", true,
       1000, 1100, 900, 200},
      {"json requested and prompt", 413, R"({"context_length":1000,"requested_tokens":1500,"usage":{"input_tokens":1200}})",
       true, 1000, 1500, 1200, 300},
      {"json without requested or completion", 400,
       R"({"context_length":100,"usage":{"input_tokens":150}})", false, 0, 0, 0, 0},
      {"server error never parsed", 500, "prompt is too long: 210 tokens > 200 maximum", false, 0, 0,
       0, 0},
      {"case insensitive", 400, "PROMPT IS TOO LONG: 5 TOKENS > 4 MAXIMUM", true, 4, 5, 5, 0},
  };
  for (const auto& c : cases) {
    base::Error got = ParseContextLimitError(Reply(c.Status, c.Body));
    const auto* limit = AsContextLimitError(got);
    ASSERT_EQ(limit != nullptr, c.Recognised) << c.Name;
    if (!limit) continue;
    EXPECT_EQ(limit->WindowTokens, c.Window) << c.Name;
    EXPECT_EQ(limit->RequestedTokens, c.Requested) << c.Name;
    EXPECT_EQ(limit->PromptTokens, c.Prompt) << c.Name;
    EXPECT_EQ(limit->CompletionTokens, c.Completion) << c.Name;
    ASSERT_NE(limit->Api(), nullptr) << c.Name;
    EXPECT_EQ(limit->Api()->Status, c.Status) << c.Name;
  }
  EXPECT_FALSE(ParseContextLimitError(base::Error()));
  EXPECT_FALSE(ParseContextLimitError(base::New("not an api error")));
}

TEST(ParseOutputLimitTest, RecognisesTooLargeBudgets) {
  struct Case {
    const char* Name;
    int Status;
    const char* Body;
    int64_t Requested, Maximum;  // 0: not recognised
  } cases[] = {
      {"supports at most", 400,
       "max_tokens is too large: 650. This model supports at most 320 completion tokens", 650, 320},
      {"maximum", 422, "Error: max_tokens too large = 9000, maximum allowed 8192", 9000, 8192},
      {"max not below requested", 400, "max_tokens is too large: 100. maximum 100", 0, 0},
      {"wrong status", 500, "max_tokens is too large: 650. supports at most 320", 0, 0},
      {"blank body", 400, "   ", 0, 0},
  };
  for (const auto& c : cases) {
    base::Error got = ParseOutputLimitError(Reply(c.Status, c.Body));
    const auto* limit = AsOutputLimitError(got);
    ASSERT_EQ(limit != nullptr, c.Requested != 0) << c.Name;
    if (!limit) continue;
    EXPECT_EQ(limit->RequestedTokens, c.Requested) << c.Name;
    EXPECT_EQ(limit->MaxOutputTokens, c.Maximum) << c.Name;
  }
}

TEST(ParseReasoningReplayTest, NeedsMarkerAndField) {
  EXPECT_TRUE(ParseReasoningReplayError(
      Reply(400, "The reasoning_content in the thinking mode Must Be Passed Back to the API.")));
  EXPECT_TRUE(ParseReasoningReplayError(
      Reply(400, "messages.1.content[].thinking must be passed back")));
  EXPECT_FALSE(ParseReasoningReplayError(Reply(400, "reasoning must be passed back")));
  EXPECT_FALSE(ParseReasoningReplayError(Reply(422, "reasoning_content must be passed back")));
}

TEST(QuotaTest, MarkersAndPaymentRequired) {
  struct Case {
    const char* Name;
    int Status;
    const char* Body;
    bool Quota;
    const char* Code;
  } cases[] = {
      {"rate limit with quota marker", 429,
       R"({"error":{"code":"insufficient_quota","message":"You exceeded your current quota"}})", true,
       "insufficient_quota"},
      {"payment required empty body", 402, "", true, ""},
      {"auth with balance text", 401, "Insufficient Balance", true, ""},
      {"type when code empty", 403, R"({"error":{"code":"","type":"CreditsError"}})", true,
       "CreditsError"},
      {"plain rate limit", 429, "slow down", false, ""},
      {"plain unauthorised", 401, "bad key", false, ""},
  };
  for (const auto& c : cases) {
    auto quota = QuotaErrorFromResponse("acme", c.Status, c.Body);
    ASSERT_EQ(quota.has_value(), c.Quota) << c.Name;
    if (!quota) continue;
    EXPECT_EQ(quota->Status, c.Status) << c.Name;
    EXPECT_EQ(quota->Code, c.Code) << c.Name;
  }
}

TEST(QuotaTest, FoundThroughWrapping) {
  base::Error wrapped = base::Wrap(Reply(429, "quota exceeded for today"), "turn 3");
  auto quota = AsQuotaError(wrapped);
  ASSERT_TRUE(quota.has_value());
  EXPECT_EQ(quota->Status, 429);

  AuthError auth;
  auth.Provider = "acme";
  auth.Status = 401;
  auth.Body = "insufficient balance";
  ASSERT_TRUE(AsQuotaError(base::Wrap(base::Make<AuthError>(auth), "send")).has_value());

  EXPECT_FALSE(AsQuotaError(base::Wrap(Reply(500, "oops"), "send")).has_value());
  EXPECT_FALSE(AsQuotaError(base::New("plain")).has_value());
}

TEST(TypedFailureTest, EachFoundThroughWrapping) {
  base::Error api = Reply(400, "prompt is too long: 210 tokens > 200 maximum");
  base::Error limit = ParseContextLimitError(api);
  base::Error chain = base::Wrapf(base::Wrap(limit, "stream"), "turn {}", 2);
  EXPECT_NE(AsContextLimitError(chain), nullptr);
  EXPECT_NE(base::As<ApiError>(chain), nullptr);
  EXPECT_EQ(chain.Message(), "turn 2: stream: acme: status 400: prompt is too long: 210 tokens > "
                             "200 maximum");

  base::Error out = base::Wrap(
      ParseOutputLimitError(Reply(400, "max_tokens is too large: 650. supports at most 320")), "x");
  EXPECT_NE(AsOutputLimitError(out), nullptr);
  base::Error replay =
      base::Wrap(ParseReasoningReplayError(Reply(400, "reasoning_content must be passed back")), "x");
  EXPECT_NE(AsReasoningReplayError(replay), nullptr);
  EXPECT_EQ(AsContextLimitError(replay), nullptr);

  base::Error joined = base::Join({base::New("first"), base::Wrap(MakeStreamInterrupted(http::kErrEof), "read")});
  EXPECT_TRUE(IsStreamInterrupted(joined));
  EXPECT_EQ(StreamInterruptReason(joined), "premature_eof");
  EXPECT_EQ(StreamInterruptReason(MakeStreamInterrupted(http::kErrEof, "idle_timeout")), "idle_timeout");
  EXPECT_EQ(StreamInterruptReason(base::New("x")), "");
}

TEST(ClassifyStreamInterruptTest, ReasonWords) {
  base::Error reset = base::OsErrorFrom("read", "", ECONNRESET);
  struct Case {
    const char* Name;
    base::Error Cause;
    const char* Reason;
  } cases[] = {
      {"no cause", base::Error(), "premature_eof"},
      {"stalled", base::New("stream stalled: no data for 300s"), "idle_timeout"},
      {"eof", base::Wrap(http::kErrEof, "read body"), "premature_eof"},
      {"unexpected eof", base::kErrUnexpectedEof, "premature_eof"},
      {"eof beats reset text", base::Wrap(http::kErrEof, "connection reset by peer"),
       "premature_eof"},
      {"reset errno", base::Make<http::NetError>("read", "", reset), "connection_reset"},
      {"aborted errno", base::OsErrorFrom("read", "", ECONNABORTED), "connection_reset"},
      {"closed connection", base::Wrap(http::kErrConnClosed, "read"), "connection_reset"},
      {"broken pipe text", base::New("write: broken pipe"), "connection_reset"},
      {"net error", base::Make<http::NetError>("read", "", base::New("tls alert")),
       "connection_reset"},
      {"other", base::New("json: bad payload"), "premature_eof"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyStreamInterrupt(c.Cause), c.Reason) << c.Name;
  }
}

TEST(IsConnResetTest, NetworkFailuresButNeverCancellation) {
  EXPECT_FALSE(IsConnReset(base::Error()));
  EXPECT_TRUE(IsConnReset(base::Wrap(http::kErrEof, "read")));
  EXPECT_TRUE(IsConnReset(base::Make<http::NetError>("Post", "http://x", base::New("refused"))));
  EXPECT_TRUE(IsConnReset(base::OsErrorFrom("read", "", ECONNRESET)));
  EXPECT_FALSE(IsConnReset(base::OsErrorFrom("open", "f", ENOENT)));
  EXPECT_FALSE(IsConnReset(base::Make<http::NetError>("Post", "http://x", base::kErrCanceled)));
  EXPECT_FALSE(IsConnReset(base::Join({http::kErrEof, base::kErrDeadlineExceeded})));
  EXPECT_FALSE(IsConnReset(base::New("connection reset")));
}

TEST(IsOpaqueBadRequestTest, BlankOrModelOnlyBodies) {
  struct Case {
    int Status;
    const char* Body;
    bool Opaque;
  } cases[] = {
      {400, "", true},         {400, "  \n", true},          {400, "{}", true},
      {400, R"({"model":"x"})", true}, {400, "null", false}, {400, R"({"error":"x"})", false},
      {400, "not json", false}, {400, "[]", false},          {422, "{}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsOpaqueBadRequest(base::Wrap(Reply(c.Status, c.Body), "send")), c.Opaque)
        << c.Status << " " << c.Body;
  }
}

}  // namespace
}  // namespace quillmar::provider
