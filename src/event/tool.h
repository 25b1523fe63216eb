// A tool call as events carry it: the call itself, the file change it made,
// the shell command it ran, the sub-agent profile and the progress of
// recovering the remote workspace helper while it waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcript/failure_diagnostic.h"
#include "transcript/tool_execution.h"

namespace quillmar::event {

// The change a tool call made to one file.
struct FileDiff {
  std::string Diff;  // a unified diff
  int64_t Added = 0;
  int64_t Removed = 0;

  bool operator==(const FileDiff&) const = default;
};

// Model and effort of a sub-agent call.
struct Profile {
  std::string Model;
  std::string Effort;

  bool operator==(const Profile&) const = default;
};

// Progress of recovering the remote workspace helper while a tool call waits
// for it (travels in "tool progress" events).
struct ToolRecoveryProgress {
  std::string Stage;
  std::string Message;
  std::string Detail;
  int64_t BytesCurrent = 0;
  int64_t BytesTotal = 0;
  std::string CacheSource;
  std::string HelperVersion;
  std::string InstanceId;
  int64_t PID = 0;

  bool operator==(const ToolRecoveryProgress&) const = default;
};

// Facts of a shell command that a tool call ran.
using ShellExecution = transcript::ToolExecution;

// One tool call (kinds "tool_dispatch", "tool_result", "tool_progress" and
// "tool_result_preview").
struct Tool {
  // For a sub-agent's call seen by the parent: the parent's call id, "/",
  // the sub-agent's call id.
  std::string ID;
  std::string Name;  // as the model called it
  std::string Args;  // JSON text
  std::string ResolvedName;
  std::string CapabilityId;
  std::string Output;  // the output, or the output so far (tool progress)
  std::string Err;
  bool ReadOnly = false;
  bool Truncated = false;
  int64_t DurationMs = 0;
  int64_t StartedAt = 0;
  int64_t EndedAt = 0;
  bool Partial = false;  // the arguments are still streaming
  int64_t ArgChars = 0;  // argument characters received so far
  bool Refreshed = false;
  std::string ParentId;   // the parent's call that runs the sub-agent
  std::string AttemptId;  // the stream attempt that produced the call
  event::FileDiff FileDiff;
  std::optional<event::Profile> Profile;
  std::optional<ToolRecoveryProgress> Recovery;
  std::string SubagentRef;
  std::string SubagentStatus;
  std::string SubagentErrorCode;
  bool SubagentRetryable = false;
  std::optional<ShellExecution> Execution;
  std::optional<transcript::FailureDiagnostic> Diagnostic;
  bool WorkspaceMutation = false;
  std::vector<std::string> WorkspacePaths;
  bool WorkspaceAllPaths = false;

  bool operator==(const Tool&) const = default;
};

}  // namespace quillmar::event
