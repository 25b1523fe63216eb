// The records that the capability interfaces pass (capabilities.h), and the
// JSON forms of those that reach session files, front ends or the model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tool/tool.h"

namespace quillmar::tool {

// One place where arguments miss their schema: a JSON Pointer into the
// arguments (empty for the whole document), the failed keyword and what
// would have been accepted there.
struct ArgumentViolation {
  std::string Path;
  std::string Keyword;
  std::string Expected;

  bool operator==(const ArgumentViolation&) const = default;
};

// The directories a call will write, checked against the write roots
// before it runs.
struct WriteAccessDeclaration {
  std::vector<std::string> Directories;
  std::string Justification;

  bool operator==(const WriteAccessDeclaration&) const = default;
};

// How much of the start and end of a long result is worth keeping when it
// is shortened: line and character counts.
struct SnipHint {
  int Head = 0;
  int Tail = 0;
  int HeadChars = 0;
  int TailChars = 0;

  bool operator==(const SnipHint&) const = default;
};

// A call's effects, merged by the pipeline with ReadOnly() and the MCP
// destructive hint.
struct EffectHint {
  bool Known = false;
  bool ReadOnly = false;
  bool Destructive = false;
  bool Privileged = false;
  bool UsesNetwork = false;
  bool ExecutesCode = false;
  std::vector<std::string> Targets;

  bool operator==(const EffectHint&) const = default;
};

// Per-call grouping facts for running calls of one turn in parallel.
struct CallClass {
  bool Known = false;
  bool ReadOnly = false;
  bool ParallelSafe = false;
  std::string ResourceKey;
  std::string Generation;

  bool operator==(const CallClass&) const = default;
};

// What a proxy call really runs. The pipeline runs Commit first (an error
// fails the call); with SkipExecute it records Result without executing
// (when Unavailable, with the first line of UnavailableReason as the error
// summary); otherwise it executes Target with Args (Args replace the call's
// only when non-empty and not Unavailable) and checks permissions and
// records evidence under TargetName.
struct ResolvedCall {
  std::string DisplayName;
  std::string TargetName;
  std::string Args;
  std::shared_ptr<const Tool> Target;
  bool ReadOnly = false;
  std::string ProxyAction;  // "call", "inspect", ...
  std::string CapabilityId;
  bool SkipExecute = false;
  bool HostCompleted = false;
  std::string Result;
  bool Unavailable = false;
  std::string UnavailableReason;
  std::function<base::Result<void>()> Commit;
};

// The file and lines an anchored edit will act on, with the lines' hashes.
struct AnchoredTextTargetInfo {
  std::string Path;
  bool Inclusive = false;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  std::vector<std::string> LineHashes;

  bool operator==(const AnchoredTextTargetInfo&) const = default;
};

// Which file lines a result showed the model, with their hashes.
struct ModelTextObservation {
  std::string Path;
  int64_t StartLine = 0;
  std::vector<std::string> LineHashes;

  bool operator==(const ModelTextObservation&) const = default;
};

struct CompressRequest {
  std::string Direction;
  std::string Anchor;
  std::string Focus;

  bool operator==(const CompressRequest&) const = default;
};

// JSON keys: "status", "direction", "anchor", "messages", "source_tokens",
// "projection_tokens", "mode", "reason".
struct CompressResult {
  std::string Status;  // "ok" or "noop"
  std::string Direction;
  std::string Anchor;
  int64_t Messages = 0;
  int64_t SourceTokens = 0;
  int64_t ProjectionTokens = 0;
  std::string Mode;
  std::string Reason;

  bool operator==(const CompressResult&) const = default;
};

struct GoalReport {
  std::string Status;
  std::string Reason;
  std::string NextAction;

  bool operator==(const GoalReport&) const = default;
};

struct ConfigWriteRequest {
  std::string Path;

  bool operator==(const ConfigWriteRequest&) const = default;
};

struct ConfigWriteDecision {
  bool Approved = false;
  std::string Reason;

  bool operator==(const ConfigWriteDecision&) const = default;
};

// The argument contract of one capability a tool fronts. JSON keys:
// "input_schema", "call_example" (left out when empty); both JSON text.
struct CapabilityArgumentContract {
  std::string Schema;
  std::string Example;

  bool operator==(const CapabilityArgumentContract&) const = default;
};

// A progress line of the running call.
using ProgressFunc = std::function<void(std::string_view line)>;

[[nodiscard]] base::Result<std::string> EncodeCompressResult(const CompressResult& result);
// Fails when Schema or a non-empty Example is not JSON.
[[nodiscard]] base::Result<std::string> EncodeCapabilityArgumentContract(
    const CapabilityArgumentContract& contract);

}  // namespace quillmar::tool
