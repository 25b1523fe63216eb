// How a command-running tool call ran (or would run): the record a shell
// tool returns beside its output, the transcript keeps with the tool result
// and events carry to the user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace quillmar::transcript {

struct ToolExecution {
  std::string Kind;
  std::string Shell;
  std::string ShellVersion;
  std::string Platform;
  bool SupportsAndAnd = false;  // always written
  std::string State;
  std::string FailurePhase;
  std::optional<int64_t> ExitCode;  // absent when unknown
  std::string OutputTail;
  std::string MutationRisk;
  std::string Verification;
  int64_t DurationMs = 0;

  bool operator==(const ToolExecution&) const = default;
};

// The record's JSON form as a tool hands it on: "kind" and "supportsAndAnd"
// always, "exitCode" when known, every other key only when set. Inside a
// message or an event an empty "kind" is left out as well.
[[nodiscard]] base::Result<std::string> EncodeShellExecution(const ToolExecution& execution);

}  // namespace quillmar::transcript
