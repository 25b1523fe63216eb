// The two safeguards that tie the calls of one batch to the moment they were
// scheduled and to each other: a call is refused when its tool's
// classification changed after scheduling, and once a state-changing call of
// the batch failed or was refused, later checks and changes are skipped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "tool/call_records.h"

namespace quillmar::agent::batch {

inline constexpr std::string_view kStaleDispatchText =
    "blocked: tool safety or schema generation changed after scheduling; the call was not "
    "dispatched with a stale read-only classification. Retry so Quillmar can apply the current "
    "contract.";

// Whether a call must be refused because the class it was scheduled under no
// longer holds. scheduled is the snapshot taken before the batch ran (absent
// when the tool classified nothing); current is the tool's class now (absent
// when it no longer classifies calls). A snapshot without a generation is
// never refused; the resource key is not compared.
bool DispatchClassIsStale(const std::optional<tool::CallClass>& scheduled,
                          const std::optional<tool::CallClass>& current);

// The first failed or refused state-changing call of a batch.
struct BarrierCause {
  std::string CallId;
  std::string ToolName;
  bool StateMutation = false;
  bool WorkspaceMutation = false;
  bool ContentMutation = false;
  bool RepositoryMutation = false;
  bool ClassificationKnown = false;
  std::string Reason;
  // "blocked" when the call was refused, "failed" when it ran and failed.
  std::string BlockingPhase;
};

// What is known of a call after it ran, to decide whether it sets the barrier.
struct FinishedCall {
  std::string CallId;
  // The tool that actually acted, its arguments and read-only flag.
  std::string Name;
  std::string Args;
  bool ReadOnly = false;
  bool ResolvedToOne = false;
  bool Blocked = false;
  std::string ErrMsg;
};

// The cause a finished call sets, or none when it succeeded or changes no
// state.
std::optional<BarrierCause> MutationFailureCause(const FinishedCall& call);

// What is known of a call before it runs, to decide whether a barrier skips it.
struct PendingCall {
  std::string Name;
  std::string Args;
  bool ReadOnly = false;
  bool ResolvedToOne = false;
  // A tool whose real effect is only known per call is never skipped ahead.
  bool ResolvesPerCall = false;
};

// Verification commands and state-changing calls; reads run on.
bool StaticallySkippable(const PendingCall& call);

// The blocked text of a skipped call, naming the change that failed (or a
// generic one without a cause).
std::string DependencySkipText(const BarrierCause* cause);

// The batch's barrier: cleared when a batch starts, set once by its first
// cause, read by the calls that run after it (from several tasks).
class MutationBarrier {
 public:
  void Clear();
  // Stores cause unless one is already stored; true when it was stored.
  bool SetOnce(BarrierCause cause);
  std::shared_ptr<const BarrierCause> Load() const;

 private:
  mutable base::Mutex mu_;
  std::shared_ptr<const BarrierCause> cause_ GUARDED_BY(mu_);
};

}  // namespace quillmar::agent::batch
