#include "transcript/tool_execution.h"

#include "base/json.h"

namespace quillmar::transcript {

base::Result<std::string> EncodeShellExecution(const ToolExecution& execution) {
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

}  // namespace quillmar::transcript
