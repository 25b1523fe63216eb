// The field lists of the transcript records that events carry as well
// (decision receipts, memory citations, tool executions), so that a message
// and an event spell and order their keys the same way from one list.
#pragma once

#include <string_view>

#include "base/json_fields.h"
#include "transcript/message.h"

namespace quillmar::transcript {

inline constexpr auto kDecisionReceiptJson = base::JsonFields<DecisionReceipt>(
    "DecisionReceipt", base::JsonMember("id", &DecisionReceipt::Id),
    base::JsonMember("kind", &DecisionReceipt::Kind),
    base::JsonOmitEmpty("tool", &DecisionReceipt::Tool),
    base::JsonOmitEmpty("subject", &DecisionReceipt::Subject),
    base::JsonMember("outcome", &DecisionReceipt::Outcome));

inline constexpr auto kMemoryCitationJson = base::JsonFields<MemoryCitation>(
    "MemoryCitation", base::JsonOmitEmpty("id", &MemoryCitation::Id),
    base::JsonMember("source", &MemoryCitation::Source),
    base::JsonOmitEmpty("lineStart", &MemoryCitation::LineStart),
    base::JsonOmitEmpty("lineEnd", &MemoryCitation::LineEnd),
    base::JsonOmitEmpty("note", &MemoryCitation::Note),
    base::JsonOmitEmpty("kind", &MemoryCitation::Kind));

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
