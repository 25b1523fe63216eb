#include "provider/diagnosis.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "provider/failures.h"

namespace quillmar::provider {
namespace {

using namespace std::chrono_literals;

// Stands in for the sandbox's failure when a bash sandbox is requested but
// the host has none.
class SandboxUnavailable : public base::ErrorBase, public transcript::ClassifiedFailure {
 public:
  std::string Message() const override { return "sandbox unavailable"; }
  std::string FailureCategory() const override { return "runtime"; }
  std::string FailureCode() const override { return "sandbox_unavailable"; }
  bool FailureRetryable() const override { return false; }
  std::string FailureSeverity() const override { return "error"; }
};

base::Error Reply(int status, std::string body = "", std::string trace = "",
                  base::Duration retry_after = {}) {
  ApiError api;
  api.Provider = "acme";
  api.Status = status;
  api.Body = std::move(body);
  api.TraceId = std::move(trace);
  api.RetryAfter = retry_after;
  return MakeApiError(std::move(api));
}

TEST(DiagnoseFailureTest, Table) {
  AuthError auth;
  auth.Status = 401;
  struct Case {
    const char* Name;
    base::Error Err;
    transcript::FailureDiagnostic Want;
  } cases[] = {
      {"auth", base::Make<AuthError>(auth), {"auth", "unknown_error", "internal", "error", 401}},
      {"quota on 401",
       Reply(401, "insufficient balance"),
       {"quota", "provider_quota", "provider", "warning", 401, "", true}},
      {"trace id kept",
       Reply(500, "", "abc-1.2:x_y", 1500ms),
       {"temporary", "provider_temporary", "provider", "warning", 500, "abc-1.2:x_y", true, 1500}},
      {"rate limited",
       Reply(429),
       {"temporary", "rate_limited", "provider", "warning", 429, "", true}},
      {"long trace id dropped",
       Reply(500, "", std::string(129, 'a')),
       {"temporary", "provider_temporary", "provider", "warning", 500, "", true}},
      {"trace id with a space dropped",
       Reply(500, "", "a b"),
       {"temporary", "provider_temporary", "provider", "warning", 500, "", true}},
      {"trace id with a slash dropped",
       Reply(500, "", "a/b"),
       {"temporary", "provider_temporary", "provider", "warning", 500, "", true}},
      {"opaque bad request",
       Reply(400, "{}"),
       {"upstream_reason_missing", "unknown_error", "internal", "error", 400}},
      {"model-only body",
       Reply(400, R"({"model":"x"})"),
       {"upstream_reason_missing", "unknown_error", "internal", "error", 400}},
      {"null body", Reply(400, "null"), {"request", "unknown_error", "internal", "error", 400}},
      {"other key",
       Reply(400, R"({"error":"bad"})"),
       {"request", "unknown_error", "internal", "error", 400}},
      {"limit",
       ParseContextLimitError(Reply(400, "prompt is too long: 5 tokens > 4 maximum")),
       {"limit", "unknown_error", "internal", "error", 400}},
      {"cancelled over a 500",
       base::Join({Reply(500), base::kErrCanceled}),
       {"cancelled", "cancelled", "runtime", "info", 500}},
      {"deadline goes on",
       base::Join({Reply(500), base::kErrDeadlineExceeded}),
       {"unknown", "unknown_error", "internal", "error", 500}},
      {"sandbox",
       base::Wrap(base::Make<SandboxUnavailable>(), "bash"),
       {"unknown", "sandbox_unavailable", "runtime", "error"}},
      {"plain", base::New("boom"), {"unknown", "unknown_error", "internal", "error"}},
  };
  for (const auto& c : cases) {
    std::optional<transcript::FailureDiagnostic> got = DiagnoseFailure(c.Err);
    ASSERT_TRUE(got.has_value()) << c.Name;
    EXPECT_EQ(*got, c.Want) << c.Name << ": " << MarshalFailureDiagnostic(*got).value_or("");
  }
  EXPECT_FALSE(DiagnoseFailure(base::Error()).has_value());
}

}  // namespace
}  // namespace quillmar::provider
