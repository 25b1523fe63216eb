#include "provider/diagnosis.h"

#include "base/ascii.h"
#include "base/context.h"
#include "provider/failures.h"
#include "provider/recovery.h"

namespace quillmar::provider {
namespace {

// Trace ids reach logs and screens: only short, plain ones are kept.
bool SafeTraceId(std::string_view id) {
  if (id.size() > 128) return false;
  for (char c : id) {
    bool ok = base::IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<transcript::FailureDiagnostic> DiagnoseFailure(const base::Error& err) {
  if (!err) return std::nullopt;
  transcript::FailureDiagnostic d{"unknown", "unknown_error", "internal", "error"};
  if (const auto* classified = base::As<transcript::ClassifiedFailure>(err)) {
    d.Code = classified->FailureCode();
    d.Category = classified->FailureCategory();
    d.Severity = classified->FailureSeverity();
    d.Retryable = classified->FailureRetryable();
  }
  if (const auto* api = base::As<ApiError>(err)) {
    d.Status = api->Status;
    if (SafeTraceId(api->TraceId)) d.TraceId = api->TraceId;
  }
  if (base::Is(err, base::kErrCanceled)) {
    d.Kind = "cancelled";
    d.Code = "cancelled";
    d.Category = "runtime";
    d.Severity = "info";
    return d;
  }
  if (std::optional<QuotaError> quota = AsQuotaError(err)) {
    d.Kind = "quota";
    d.Code = "provider_quota";
    d.Category = "provider";
    d.Severity = "warning";
    d.Retryable = true;
    d.Status = quota->Status;
    return d;
  }
  if (const auto* auth = base::As<AuthError>(err)) {
    d.Kind = "auth";
    d.Status = auth->Status;
    return d;
  }
  if (AsContextLimitError(err) != nullptr || AsOutputLimitError(err) != nullptr) {
    d.Kind = "limit";
    return d;
  }
  if (AsReasoningReplayError(err) != nullptr) {
    d.Kind = "protocol";
    return d;
  }
  if (IsOpaqueBadRequest(err)) {
    d.Kind = "upstream_reason_missing";
    return d;
  }
  if (RecoveryClass verdict = ClassifyRecovery(err); verdict.Retryable) {
    d.Kind = "temporary";
    d.Code = verdict.Status == 429 ? "rate_limited" : "provider_temporary";
    d.Category = "provider";
    d.Severity = "warning";
    d.Retryable = true;
    d.RetryAfterMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(verdict.RetryAfter).count();
    return d;
  }
  if (const auto* api = base::As<ApiError>(err); api && api->Status >= 400 && api->Status <= 499) {
    d.Kind = "request";
    return d;
  }
  d.Kind = "unknown";
  return d;
}

}  // namespace quillmar::provider
