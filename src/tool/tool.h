// The contract every model-callable tool meets. What only some tools can do
// is said through the optional capability interfaces of capabilities.h:
// callers test whether a tool also implements one and fall back to their
// own default when it does not. Used by the registry, the execution
// pipeline, the MCP bridge and every built-in tool.
//
// A tool in brief:
//   class ReadFile : public Tool, public SnipHintProvider { ... };
//   - Execute returns the result text, a plain error for a failure
//     ("path is required"), or Blocked("blocked: ...") to refuse the call;
//   - services of the running agent come from the call's context
//     (call_context.h), never from members set per call;
//   - a built-in registers one shared value at start-up (builtins.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "transcript/message.h"

namespace quillmar::tool {

// How a shell call ran (or would run); the record the transcript keeps
// beside the tool result. Its JSON form is transcript::EncodeShellExecution.
using ShellExecution = transcript::ToolExecution;

// A call's full answer: the text the model reads, images, and for a shell
// call its execution record.
struct DetailedResult {
  std::string Output;
  std::vector<std::string> Images;
  std::optional<ShellExecution> Execution;

  bool operator==(const DetailedResult&) const = default;
};

// One tool value serves every call of a session and may run on several
// threads at once, so it keeps no per-call state: per-call collaborators
// travel in the context (call_context.h).
class Tool {
 public:
  virtual ~Tool() = default;

  // The description offered to the model.
  virtual std::string Description() const = 0;
  // Runs one call. args is the call's JSON arguments, already normalised
  // (NormalizeArguments: never empty). The value is the result text the
  // model reads. A refusal is a Blocked error (blocked.h), not a failure; a
  // failure that still produced output keeps it (FailedWithOutput).
  virtual base::Result<std::string> Execute(const base::Context& ctx,
                                            std::string_view args) const = 0;
  // The name the model calls; the key in a registry and in the built-ins.
  virtual std::string Name() const = 0;
  // True when no call can change the workspace or the host; read-only
  // calls of one model turn may run in parallel.
  virtual bool ReadOnly() const = 0;
  // The JSON Schema of the arguments: an object whose root type is "object".
  virtual std::string Schema() const = 0;
};

using ToolPtr = std::shared_ptr<const Tool>;

// Runs one call through the richest operation the tool offers:
// ExecuteDetailed of a DetailedExecutor, else ExecuteWithImages of an
// ImageTool, else Execute.
base::Result<DetailedResult> ExecuteCall(const base::Context& ctx, const Tool& tool,
                                         std::string_view args);

// A failure that keeps the result text produced before it: its message is
// the cause's, and OutputOf finds the text anywhere in a chain.
[[nodiscard]] base::Error FailedWithOutput(const base::Error& cause, std::string output);
// The output kept by FailedWithOutput, or empty.
std::string OutputOf(const base::Error& err);

}  // namespace quillmar::tool
