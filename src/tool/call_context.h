// Values a tool call finds in its context: the services of the running agent
// that a tool may use without holding them (progress, the context
// compressor, the managed-configuration approver, the goal recorder, the
// write-intent hook), and flags saying under which admission the call runs.
// Each value has a private key; these functions are the only way in.
// Values are set before a call starts and never changed afterwards; the
// services stored must be safe for use from parallel calls.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "tool/call_records.h"
#include "tool/capabilities.h"
#include "tool/file_write_intent.h"

namespace quillmar::tool {

// Records a file write before it happens; an error stops the write.
using WriteIntentHook = std::function<base::Result<void>(const FileWriteIntent& intent)>;

// Each line passed to the callback becomes a progress event of the call.
base::Context WithProgress(const base::Context& ctx, ProgressFunc progress);
// The callback, or an empty function when none is stored.
ProgressFunc ProgressFrom(const base::Context& ctx);

base::Context WithContextCompressor(const base::Context& ctx,
                                    std::shared_ptr<ContextCompressor> compressor);
// nullptr when none is stored.
std::shared_ptr<ContextCompressor> ContextCompressorFromContext(const base::Context& ctx);

base::Context WithConfigWriteApprover(const base::Context& ctx,
                                      std::shared_ptr<ConfigWriteApprover> approver);
// nullptr when none is stored. An approver may also be a
// ConfigWriteSessionChecker.
std::shared_ptr<ConfigWriteApprover> ConfigWriteApproverFrom(const base::Context& ctx);

base::Context WithGoalTurnRecorder(const base::Context& ctx,
                                   std::shared_ptr<GoalTurnRecorder> recorder);
// Hides any recorder stored further out from everything below (sub-agent
// and planner runs must not report on the parent's goal).
base::Context WithoutGoalTurnRecorder(const base::Context& ctx);
// nullptr when none is stored or it is masked.
std::shared_ptr<GoalTurnRecorder> GoalTurnRecorderFromContext(const base::Context& ctx);

// The user authorised replacing the current plan.
base::Context WithPlanReplacementAuthorization(const base::Context& ctx);
bool HasPlanReplacementAuthorization(const base::Context& ctx);

// The pipeline admitted a read-only call of an authorised, non-destructive
// MCP tool; the tool re-checks those facts at dispatch.
base::Context WithReaderExecutionIntent(const base::Context& ctx);
bool HasReaderExecutionIntent(const base::Context& ctx);

// The planner's MCP path admitted the call for an authorised,
// non-destructive MCP tool.
base::Context WithNonDestructiveMcpExecutionIntent(const base::Context& ctx);
bool HasNonDestructiveMcpExecutionIntent(const base::Context& ctx);

// Told when an MCP tool sends its call off the host.
base::Context WithRemoteDispatchObserver(const base::Context& ctx, std::function<void()> observer);
// Calls the observer, if one is stored.
void ObserveRemoteDispatch(const base::Context& ctx);

base::Context WithWriteIntentHook(const base::Context& ctx, WriteIntentHook hook);
bool HasWriteIntentHook(const base::Context& ctx);
// Hands the intent, unchanged, to the stored hook and returns its answer;
// without a hook records nothing and succeeds.
[[nodiscard]] base::Result<void> RecordWriteIntent(const base::Context& ctx,
                                                   const FileWriteIntent& intent);

}  // namespace quillmar::tool
