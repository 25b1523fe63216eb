#include "transcript/failure_diagnostic.h"

#include "base/json.h"
#include "base/json_object_reader.h"

namespace quillmar::transcript {

base::Result<std::string> MarshalFailureDiagnostic(const FailureDiagnostic& d) {
  base::JsonWriter w;
  w.BeginObject()
      .Field("kind", d.Kind)
      .Field("code", d.Code)
      .Field("category", d.Category)
      .Field("severity", d.Severity)
      .FieldOmitEmpty("status", d.Status)
      .FieldOmitEmpty("traceId", d.TraceId)
      .Field("retryable", d.Retryable)
      .FieldOmitEmpty("retryAfterMs", d.RetryAfterMs)
      .EndObject();
  return w.Finish();
}

base::Result<FailureDiagnostic> UnmarshalFailureDiagnostic(std::string_view json) {
  return base::DecodeJsonText<FailureDiagnostic>(
      json, [](const nlohmann::json& v, std::string_view raw, FailureDiagnostic& d) {
        base::JsonObjectReader r(v, raw, "FailureDiagnostic");
        r.Str("kind", d.Kind);
        r.Str("code", d.Code);
        r.Str("category", d.Category);
        r.Str("severity", d.Severity);
        int64_t status = 0;
        r.Int("status", status);
        d.Status = static_cast<int>(status);
        r.Str("traceId", d.TraceId);
        r.Bool("retryable", d.Retryable);
        r.Int("retryAfterMs", d.RetryAfterMs);
        return r.Status();
      });
}

}  // namespace quillmar::transcript
