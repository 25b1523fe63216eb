#include "tool/call_records.h"

#include "base/json.h"

namespace quillmar::tool {

base::Result<std::string> EncodeShellExecution(const ShellExecution& execution) {
  base::JsonWriter w;
  w.BeginObject()
      .Field("kind", execution.Kind)
      .FieldOmitEmpty("shell", execution.Shell)
      .FieldOmitEmpty("shellVersion", execution.ShellVersion)
      .FieldOmitEmpty("platform", execution.Platform)
      .Field("supportsAndAnd", execution.SupportsAndAnd)
      .FieldOmitEmpty("state", execution.State)
      .FieldOmitEmpty("failurePhase", execution.FailurePhase);
  if (execution.ExitCode) w.Field("exitCode", *execution.ExitCode);
  w.FieldOmitEmpty("outputTail", execution.OutputTail)
      .FieldOmitEmpty("mutationRisk", execution.MutationRisk)
      .FieldOmitEmpty("verification", execution.Verification)
      .FieldOmitEmpty("durationMs", execution.DurationMs)
      .EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeCompressResult(const CompressResult& result) {
  base::JsonWriter w;
  w.BeginObject()
      .Field("status", result.Status)
      .Field("direction", result.Direction)
      .Field("anchor", result.Anchor)
      .Field("messages", result.Messages)
      .Field("source_tokens", result.SourceTokens)
      .Field("projection_tokens", result.ProjectionTokens)
      .Field("mode", result.Mode)
      .Field("reason", result.Reason)
      .EndObject();
  return w.Finish();
}

base::Result<std::string> EncodeCapabilityArgumentContract(
    const CapabilityArgumentContract& contract) {
  base::JsonWriter w;
  w.BeginObject()
      .RawField("input_schema", contract.Schema)
      .RawFieldOmitEmpty("call_example", contract.Example)
      .EndObject();
  return w.Finish();
}

}  // namespace quillmar::tool
