// The interfaces the agent declares for the services others give it: the
// turn runner the controller drives, approval gates, the recovery gate and
// its episode control, the questions asker and the write scheduler of
// background sub-agents.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "event/ask.h"

namespace quillmar::agent::turn {

// One user turn: nothing on a completed turn, a pause (pauses.h) when the
// turn stopped early, or a failure.
class Runner {
 public:
  virtual ~Runner() = default;
  [[nodiscard]] virtual base::Result<void> Run(const base::Context& ctx, std::string_view input) = 0;
};

struct GateVerdict {
  bool Allowed = false;
  std::string Reason;
};

// An approval gate: may the call run?
class Gate {
 public:
  virtual ~Gate() = default;
  [[nodiscard]] virtual base::Result<GateVerdict> Check(const base::Context& ctx,
                                                        std::string_view tool,
                                                        std::string_view arguments,
                                                        bool read_only) = 0;
};

// Optional on a Gate: whether a rule denies the call outright.
class ExplicitDenyGate {
 public:
  virtual ~ExplicitDenyGate() = default;
  virtual bool ExplicitlyDenies(std::string_view tool, std::string_view arguments) const = 0;
};

// Asks the user questions through the front end.
class Asker {
 public:
  virtual ~Asker() = default;
  [[nodiscard]] virtual base::Result<std::vector<event::AskAnswer>> Ask(
      const base::Context& ctx, const std::vector<event::AskQuestion>& questions) = 0;
};

struct RecoveryProposal {
  std::string Tool;
  std::string Arguments;
  std::string Subject;
  std::string EpisodeId;
  std::string TaskScopeId;
  std::string Preview;
  bool ExpandedScope = false;
};

struct RecoveryDecision {
  bool Allow = false;
  bool AuthorizePlanReplacement = false;
  bool Blocked = false;
  std::string Message;
  uint64_t Generation = 0;
  bool StopTurn = false;
  std::string StopReason;
};

struct RecoveryObservation {
  std::string Tool;
  std::string Arguments;
  bool ReadOnly = false;
  bool Mutates = false;
  std::string Result;
  std::string Error;
  uint64_t Generation = 0;
};

// The auto-recovery gate of an autonomous run.
class RecoveryGate {
 public:
  virtual ~RecoveryGate() = default;
  [[nodiscard]] virtual base::Result<RecoveryDecision> BeforeMutation(
      const base::Context& ctx, const RecoveryProposal& proposal) = 0;
  virtual std::string ObserveResult(const base::Context& ctx,
                                    const RecoveryObservation& observation) = 0;
};

// Optional on a RecoveryGate.
class RecoveryEpisodeControl {
 public:
  virtual ~RecoveryEpisodeControl() = default;
  virtual void BeginEpisode() = 0;
  // (offered, already consumed)
  virtual std::pair<bool, bool> ConsumeFinalization(std::string_view task_id) = 0;
  virtual std::string EpisodeId() const = 0;
  virtual bool EpisodeStopped(std::string_view task_id) const = 0;
  virtual uint64_t Generation() const = 0;
  virtual void MarkFinalizationOffered(std::string_view task_id) = 0;
  virtual std::vector<std::string> OnModeChange(std::string_view mode) = 0;
};

// The write paths a parent call claims while background sub-agents run.
struct WritePathSet {
  std::vector<std::pair<std::string, std::string>> Paths;  // path, kind
  bool WholeWorkspace = false;
  std::string WorkspaceRoot;
};

// The scheduler of background sub-agents, as far as the parent's writes go.
class SubagentScheduler {
 public:
  virtual ~SubagentScheduler() = default;
  // A release of the claim (called at most once), or the conflict with a
  // running sub-agent's claims.
  [[nodiscard]] virtual base::Result<std::function<void()>> ReserveParentWrite(
      const WritePathSet& paths) = 0;
};

}  // namespace quillmar::agent::turn
