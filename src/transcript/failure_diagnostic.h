// FailureDiagnostic: any failure folded into one flat record, which events,
// turn records and front ends carry under the key "diagnostic", so every
// front end shows one classification of the same failure. The provider
// package builds it (DiagnoseFailure); a failure of another subsystem may
// classify itself through ClassifiedFailure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::transcript {

struct FailureDiagnostic {
  std::string Kind;      // broad class
  std::string Code;      // machine code of the failure
  std::string Category;  // "internal", "runtime", "provider" or a classified failure's own
  std::string Severity;  // "error", "warning", "info" or a classified failure's own
  int Status = 0;        // HTTP status, 0 for none
  std::string TraceId;
  bool Retryable = false;
  int64_t RetryAfterMs = 0;

  bool operator==(const FailureDiagnostic&) const = default;
};

// Implemented by a failure of another subsystem (an error type deriving from
// base::ErrorBase as well) to classify itself; the sandbox's "unavailable"
// failure is one.
class ClassifiedFailure {
 public:
  virtual ~ClassifiedFailure() = default;
  virtual std::string FailureCategory() const = 0;
  virtual std::string FailureCode() const = 0;
  virtual bool FailureRetryable() const = 0;
  virtual std::string FailureSeverity() const = 0;
};

// {"kind","code","category","severity","status"?,"traceId"?,"retryable","retryAfterMs"?}
[[nodiscard]] base::Result<std::string> MarshalFailureDiagnostic(const FailureDiagnostic& d);
[[nodiscard]] base::Result<FailureDiagnostic> UnmarshalFailureDiagnostic(std::string_view json);

}  // namespace quillmar::transcript
