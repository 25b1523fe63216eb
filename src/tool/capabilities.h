// Optional capability interfaces of a tool. A caller never asks a tool what
// it supports: it tests whether the tool value also implements one of these
// (dynamic_cast) and, when it does not, applies its own default. Each has one
// or two operations; records are in call_records.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "diff/change.h"
#include "tool/call_records.h"
#include "tool/file_write_intent.h"
#include "tool/tool.h"

namespace quillmar::tool {

// The file and line range a call will act on, so that an edit anchored on
// lines written since the model last saw them can be refused.
class AnchoredTextTarget {
 public:
  virtual ~AnchoredTextTarget() = default;
  virtual base::Result<AnchoredTextTargetInfo> ResolveAnchoredTextTarget(
      const base::Context& ctx, std::string_view args) const = 0;
};

// Checks beyond the JSON Schema; appended after the schema's violations.
class ArgumentValidator {
 public:
  virtual ~ArgumentValidator() = default;
  virtual std::vector<ArgumentViolation> ValidateArguments(std::string_view args) const = 0;
};

// Per-call read-only and parallel-safety classification.
class BatchClassifier {
 public:
  virtual ~BatchClassifier() = default;
  virtual CallClass ClassifyCall(std::string_view args) const = 0;
};

// A proxy tool names the tool and arguments that really run; an error fails
// the call.
class CallResolver {
 public:
  virtual ~CallResolver() = default;
  virtual base::Result<ResolvedCall> ResolveCall(const base::Context& ctx,
                                                 std::string_view args) const = 0;
};

// The argument contract of one capability the tool fronts.
class CapabilityArgumentProvider {
 public:
  virtual ~CapabilityArgumentProvider() = default;
  virtual std::optional<CapabilityArgumentContract> CapabilityArguments(
      std::string_view id) const = 0;
};

// Asks the user before a tool writes a managed configuration file; found
// through the call context. May block while a person decides.
class ConfigWriteApprover {
 public:
  virtual ~ConfigWriteApprover() = default;
  virtual base::Result<ConfigWriteDecision> ApproveManagedConfigWrite(
      const base::Context& ctx, const ConfigWriteRequest& request) = 0;
};

// Whether the session already allows a managed configuration write.
class ConfigWriteSessionChecker {
 public:
  virtual ~ConfigWriteSessionChecker() = default;
  virtual bool ManagedConfigWriteSessionAllowed(const base::Context& ctx,
                                                const ConfigWriteRequest& request) = 0;
};

// The agent's side of the "compress" tool; found through the call context.
class ContextCompressor {
 public:
  virtual ~ContextCompressor() = default;
  virtual base::Result<CompressResult> CompressContext(const base::Context& ctx,
                                                       const CompressRequest& request) = 0;
};

// False hides the tool from the model in that context.
class ContextualTool {
 public:
  virtual ~ContextualTool() = default;
  virtual bool ProviderVisible(const base::Context& ctx) const = 0;
};

// Preferred over Execute; the descriptor says how a call would run before
// it runs.
class DetailedExecutor {
 public:
  virtual ~DetailedExecutor() = default;
  virtual base::Result<DetailedResult> ExecuteDetailed(const base::Context& ctx,
                                                       std::string_view args) const = 0;
  virtual std::optional<ShellExecution> ExecutionDescriptor(std::string_view args) const = 0;
};

// The call's effects.
class EffectHintProvider {
 public:
  virtual ~EffectHintProvider() = default;
  virtual tool::EffectHint EffectHint(std::string_view args) const = 0;
};

// Records the model's goal status report; found through the call context.
class GoalTurnRecorder {
 public:
  virtual ~GoalTurnRecorder() = default;
  virtual base::Result<std::string> RecordGoalReport(const GoalReport& report) = 0;
};

// Used when DetailedExecutor is absent; Output and Images are filled.
class ImageTool {
 public:
  virtual ~ImageTool() = default;
  virtual base::Result<DetailedResult> ExecuteWithImages(const base::Context& ctx,
                                                         std::string_view args) const = 0;
};

// The MCP server's destructive hint for the tool.
class McpAnnotations {
 public:
  virtual ~McpAnnotations() = default;
  virtual bool McpDestructiveHint() const = 0;
};

// Marks a tool as MCP-backed: its name on the server and the server's name.
class McpMetadata {
 public:
  virtual ~McpMetadata() = default;
  virtual std::string McpRawToolName() const = 0;
  virtual std::string McpServerName() const = 0;
};

// The plugin package that supplied the MCP server; empty for none.
class McpPackageMetadata {
 public:
  virtual ~McpPackageMetadata() = default;
  virtual std::string McpPackageName() const = 0;
};

// Whether the user has authorised the tool's server.
class McpServerAuthorization {
 public:
  virtual ~McpServerAuthorization() = default;
  virtual bool McpServerAuthorized() const = 0;
};

// The name the tool is shown under, when it differs from the raw name.
class McpVisibleMetadata {
 public:
  virtual ~McpVisibleMetadata() = default;
  virtual std::string McpVisibleToolName() const = 0;
};

// Which file lines a result text showed the model; none when it showed none.
class ModelTextObserver {
 public:
  virtual ~ModelTextObserver() = default;
  virtual std::optional<ModelTextObservation> ObserveModelText(std::string_view args,
                                                               std::string_view output) const = 0;
};

// Whether the tool may run while a plan is drawn up (planmode).
class PlanModeClassifier {
 public:
  virtual ~PlanModeClassifier() = default;
  virtual bool PlanModeSafe() const = 0;
};

// The change a writing call would make, without making it.
class Previewer {
 public:
  virtual ~Previewer() = default;
  virtual base::Result<diff::Change> Preview(const base::Context& ctx,
                                             std::string_view args) const = 0;
};

// Why a read-only execution context must refuse this tool.
class ReadOnlyExecutionBlockReasonProvider {
 public:
  virtual ~ReadOnlyExecutionBlockReasonProvider() = default;
  virtual std::string ReadOnlyExecutionBlockReason() const = 0;
};

// Whether running the tool changes the host although it looks read-only.
class ReadOnlyExecutionHostMutationProvider {
 public:
  virtual ~ReadOnlyExecutionHostMutationProvider() = default;
  virtual bool ReadOnlyExecutionHostMutation() const = 0;
};

// How much of a long result is worth keeping when it is shortened.
class SnipHintProvider {
 public:
  virtual ~SnipHintProvider() = default;
  virtual tool::SnipHint SnipHint() const = 0;
};

// The directories a call will write.
class WriteAccessDeclarer {
 public:
  virtual ~WriteAccessDeclarer() = default;
  virtual base::Result<WriteAccessDeclaration> DeclareWriteAccess(std::string_view args) const = 0;
};

// Whether a write recorded before an interruption landed.
class WriteVerifier {
 public:
  virtual ~WriteVerifier() = default;
  virtual WriteVerification VerifyWrite(const base::Context& ctx,
                                        const FileWriteIntent& intent) const = 0;
};

// The capability of a tool, or nullptr: `if (auto* p = As<Previewer>(t))`.
template <class Capability>
const Capability* As(const Tool& tool) {
  return dynamic_cast<const Capability*>(&tool);
}

}  // namespace quillmar::tool
