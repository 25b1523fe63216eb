// The capability ledger remembers, for one turn, which capabilities were
// routed to the model and what became of each; its final gate tells the
// agent whether a final answer may stand. One Ledger serves an agent and its
// use_capability tool for the agent's life: the agent resets and seeds it at
// the start of each routed turn, the capability proxy and the tool pipeline
// mark outcomes as they happen (from other tasks), and the agent checks the
// gate before accepting a final answer. Not the evidence ledger of receipts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "capability/route.h"

namespace quillmar::capability {

using Outcome = std::string;
inline constexpr std::string_view kOutcomePending = "pending";  // routed, nothing happened yet
inline constexpr std::string_view kOutcomeInvoked = "invoked";
inline constexpr std::string_view kOutcomeSucceeded = "succeeded";
inline constexpr std::string_view kOutcomeFailed = "failed";
inline constexpr std::string_view kOutcomeUnavailable = "unavailable";  // host-proven
inline constexpr std::string_view kOutcomeDeclined = "declined";  // by the model, with a reason

struct LedgerEntry {
  std::string Id;
  AutoUse Policy;      // of the strongest seeding
  std::string Reason;  // of the strongest seeding
  capability::Outcome Outcome;
  std::string FailureReason;   // the last non-empty failure or unavailability reason
  std::string DeclinedReason;  // the last non-empty decline reason
  base::WallTime InvokedAt{};  // last marked invoked, succeeded or failed
  bool Reminded = false;       // the final gate has reminded the model of it

  bool operator==(const LedgerEntry&) const = default;
};

// The final gate's answer; an empty Reason passes.
struct GateFailure {
  std::string Reason;
  // Preferred capabilities not yet reminded: the caller reminds the model
  // and marks them with MarkReminded.
  bool PreferRemind = false;
  std::vector<std::string> PreferIds;
  std::vector<std::string> RequireIds;  // required, not successfully invoked
  // Every required capability left was proven unavailable by the host.
  bool UnavailableOk = false;

  bool operator==(const GateFailure&) const = default;
};

// What MarkDeclined answers to a blank reason.
extern const base::Error kErrDeclineReasonEmpty;

class Ledger {
 public:
  explicit Ledger(const base::Clock& clock = base::SystemClock()) : clock_(clock) {}

  // Removes every entry.
  void Reset();
  // Enters the decision's candidates; a repeated id keeps its outcome and
  // takes the stronger policy with its reason.
  void SeedCandidates(const RouteDecision& decision);

  // Outcomes. An id never seeded is entered as a "suggest" that the gate
  // ignores. "succeeded", "declined" and "unavailable" stick: only a new
  // "succeeded" or "unavailable" replaces them. Reasons are recorded and
  // InvokedAt moves even when the outcome does not change.
  void MarkInvoked(std::string_view id);
  void MarkSucceeded(std::string_view id);
  void MarkFailed(std::string_view id, std::string_view reason);
  void MarkUnavailable(std::string_view id, std::string_view reason);
  // Fails with kErrDeclineReasonEmpty, changing nothing, for a blank reason.
  [[nodiscard]] base::Result<void> MarkDeclined(std::string_view id, std::string_view reason);
  // Marks the entry of exactly this id (not trimmed); unknown ids are ignored.
  void MarkReminded(std::string_view id);

  // Copies of every entry, in the order they were first entered.
  std::vector<LedgerEntry> Snapshot() const;
  // A copy of the entry of the trimmed id.
  std::optional<LedgerEntry> Get(std::string_view id) const;

  // Every required capability succeeded (or was proven unavailable) and every
  // preferred one was used, proven unavailable or declined; otherwise the
  // first failing case, with the text the agent hands back to the model.
  GateFailure CheckFinalGate() const;

 private:
  void SetOutcome(std::string_view id, std::string_view outcome, std::string_view failure,
                  std::string_view declined) EXCLUDES(mutex_);

  const base::Clock& clock_;
  mutable base::Mutex mutex_;
  std::map<std::string, LedgerEntry, std::less<>> entries_ GUARDED_BY(mutex_);
  std::vector<std::string> order_ GUARDED_BY(mutex_);  // ids in the order first entered
};

}  // namespace quillmar::capability
