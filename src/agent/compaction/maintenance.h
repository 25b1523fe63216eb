// Context-maintenance outcomes: every summary or prune, and every refusal
// or failure of one, leaves one receipt as the last outcome of the
// compaction state (persisted with it) and tells the front ends with a
// "context_maintenance" event. Outcomes are keyed by a hash of what the
// model would see, so a step that was blocked or failed is not retried on
// the same input, nor on any input during the turn in which it failed; it
// is retried once the input changed in a later turn.
//
// Also the one-line telemetry every summary compaction reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/compaction/summary.h"
#include "agent/projection/binding.h"
#include "agent/projection/compaction_state.h"
#include "base/clock.h"
#include "base/error.h"
#include "event/sink.h"
#include "transcript/message.h"

namespace quillmar::agent::compaction {

// The conversation moved while a compaction was being written: retry
// against the current context.
extern const base::Error kErrCompressConversationChanged;
// A prepared compaction is not safe to send or to install.
extern const base::Error kErrCheckpointCandidateRejected;

inline constexpr std::string_view kStatusApplied = "applied";
inline constexpr std::string_view kStatusBlocked = "blocked";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kActionSummary = "summary";
inline constexpr std::string_view kActionPrune = "prune";
inline constexpr std::string_view kTriggerPressure = "pressure";
inline constexpr std::string_view kTriggerOverflow = "overflow";
inline constexpr std::string_view kTriggerManual = "manual";
inline constexpr std::string_view kTriggerTool = "tool";
inline constexpr std::string_view kFoldModeDegraded = "degraded";

// The progress of automatic compaction in one agent. The turn markers are
// read outside the compaction-run lock, hence atomic; the rest changes
// only under it.
struct CompactionProgress {
  bool Stuck = false;
  std::string StuckInputHash;
  int Consecutive = 0;
  // Creation time of the turn in which the last blocked or failed outcome
  // was recorded.
  std::atomic<int64_t> FailedTurn{0};
  // Creation time of the turn of the last automatic commit.
  std::atomic<int64_t> LastTurn{0};

  void Clear() {
    Stuck = false;
    StuckInputHash.clear();
    Consecutive = 0;
    FailedTurn.store(0);
  }
};

// What the outcome records need of the agent that owns them.
struct MaintenanceHost {
  // Creation time of the active turn's user message; 0 outside a turn.
  std::function<int64_t()> ActiveTurnCreatedAt;
  event::Sink* Sink = nullptr;
};

// The input hash: 64 hex digits of the SHA-256 of the prompt-cache key, a
// line feed, and the provider-visible fingerprint of messages in their
// provider form.
std::string MaintenanceInputHash(std::string_view prompt_cache_key,
                                 const std::vector<transcript::Message>& messages);

// The telemetry line of one compaction, without the error part.
std::string CompactionTelemetryLine(const CompactionTelemetry& telemetry);

class MaintenanceOutcomes {
 public:
  MaintenanceOutcomes(projection::ProjectionBinding& binding, CompactionProgress& progress,
                      MaintenanceHost host, const base::Clock& clock = base::SystemClock());

  std::string InputHash(const std::vector<transcript::Message>& messages) const;
  // Whether maintenance of the input with this hash is held back, and why.
  std::pair<bool, std::string> Blocked(std::string_view input_hash) const;
  // Records a refusal ("blocked", for any status but "failed") or a
  // failure. An empty hash means the current visible messages; an empty
  // action "summary", an empty trigger "pressure". The same outcome for
  // the same action and input is recorded once. A failed save changes
  // nothing and is only logged.
  void Record(std::string_view input_hash, std::string_view trigger, std::string_view action,
              std::string_view status, std::string_view reason);
  // The "context_maintenance" event of an outcome.
  void Emit(const projection::ContextMaintenanceReceipt& receipt) const;
  // The "compaction telemetry" notice; a failure outside "degraded" mode
  // is only logged.
  void EmitTelemetry(const CompactionTelemetry& telemetry) const;

  int64_t ActiveTurnCreatedAt() const;
  projection::ProjectionBinding& Binding() const { return binding_; }
  CompactionProgress& Progress() const { return progress_; }
  const base::Clock& Clock() const { return clock_; }

 private:
  projection::ProjectionBinding& binding_;
  CompactionProgress& progress_;
  MaintenanceHost host_;
  const base::Clock& clock_;
};

}  // namespace quillmar::agent::compaction
