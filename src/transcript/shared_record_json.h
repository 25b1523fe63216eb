// The field lists of the transcript records that events carry as well, so
// that a message and an event spell and order their keys the same way from
// one list.
#pragma once

#include <string_view>

#include "base/json_fields.h"
#include "transcript/message.h"

namespace quillmar::transcript {

// Every key but "supportsAndAnd" left out when empty; a present "exitCode"
// is written even when 0. record is the name reading errors give the record.
constexpr auto ToolExecutionJsonFields(std::string_view record) {
  return base::JsonFields<ToolExecution>(
      record, base::JsonOmitEmpty("kind", &ToolExecution::Kind),
      base::JsonOmitEmpty("shell", &ToolExecution::Shell),
      base::JsonOmitEmpty("shellVersion", &ToolExecution::ShellVersion),
      base::JsonOmitEmpty("platform", &ToolExecution::Platform),
      base::JsonMember("supportsAndAnd", &ToolExecution::SupportsAndAnd),
      base::JsonOmitEmpty("state", &ToolExecution::State),
      base::JsonOmitEmpty("failurePhase", &ToolExecution::FailurePhase),
      base::JsonMember("exitCode", &ToolExecution::ExitCode),
      base::JsonOmitEmpty("outputTail", &ToolExecution::OutputTail),
      base::JsonOmitEmpty("mutationRisk", &ToolExecution::MutationRisk),
      base::JsonOmitEmpty("verification", &ToolExecution::Verification),
      base::JsonOmitEmpty("durationMs", &ToolExecution::DurationMs));
}

}  // namespace quillmar::transcript
