#include "transcript/failure_diagnostic.h"

#include <gtest/gtest.h>

namespace quillmar::transcript {
namespace {

TEST(FailureDiagnosticJsonTest, KeysAndOmissions) {
  FailureDiagnostic d{"auth", "unknown_error", "internal", "error"};
  EXPECT_EQ(
      *MarshalFailureDiagnostic(d),
      R"({"kind":"auth","code":"unknown_error","category":"internal","severity":"error","retryable":false})");
  d.Status = 429;
  d.TraceId = "t";
  d.Retryable = true;
  d.RetryAfterMs = 2000;
  auto out = MarshalFailureDiagnostic(d);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(
      *out,
      R"({"kind":"auth","code":"unknown_error","category":"internal","severity":"error","status":429,"traceId":"t","retryable":true,"retryAfterMs":2000})");
  EXPECT_EQ(*UnmarshalFailureDiagnostic(*out), d);
}

}  // namespace
}  // namespace quillmar::transcript
