// Progress scoring of tool rounds (the calls of one model response). The
// legacy ProgressTracker gives each round one score, which the tool
// pipeline's progress guard watches for stalls; the OutcomeTracker gives
// each round separate measures (exploration, verification, objective gains,
// regressions, churn, discriminating checks), keeps a verification debt for
// changes no check has exercised yet and a runway balance that rounds earn
// and spend. Trackers belong to one run and are not locked. The ledger
// signature queries let the turn loop see whether new work was done.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "auditrecord/outcome_sample.h"
#include "base/result.h"
#include "evidence/ledger.h"
#include "evidence/records.h"

namespace quillmar::evidence {

// The legacy score: one number per round.
class ProgressTracker {
 public:
  // The score of one round's receipts: writes, delegations and todo progress
  // count; reads count the paths no earlier round read; a command counts when
  // it is new or fixes an earlier failure, and a repeated failure counts
  // against. A round that only reads scores 0 from the seventh such round in
  // a row.
  int64_t ScoreRound(const std::vector<Receipt>& receipts);

 private:
  int64_t ScoreReceipt(const Receipt& r);
  int64_t ScoreCommand(const std::string& command, bool success);
  int64_t ScoreReads(const Receipt& r);
  int64_t NoteQuestion(const Receipt& r);

  std::set<std::string> read_paths_;
  std::set<std::string> command_runs_;
  std::set<std::string> command_fail_;
  std::set<std::string> action_sigs_;
  int64_t explore_run_ = 0;
};

// A tracker that has seen no round.
std::unique_ptr<ProgressTracker> NewProgressTracker();
// The tracker's score of the round; 0 for a missing tracker.
int64_t ScoreRound(ProgressTracker* tracker, const std::vector<Receipt>& receipts);

// The durable part of an OutcomeTracker, carried into a forked run.
struct OutcomeSeed {
  std::vector<std::string> MutatedBases;
  int64_t DebtAge = 0;
  int64_t BlindMutations = 0;
  bool LocalExecSeen = false;
  int64_t RunwayBalance = 0;
  int64_t RunwayDry = 0;
  int64_t RunwayIdle = 0;
  bool RunwayObserved = false;

  bool operator==(const OutcomeSeed&) const = default;
};
// The seed as compact JSON; zero counts and empty lists are left out,
// except the debt and local-execution members.
[[nodiscard]] base::Result<std::string> EncodeOutcomeSeed(const OutcomeSeed& seed);
// A seed read back from JSON, keys without regard to case; failures read
// "outcome seed: ...".
[[nodiscard]] base::Result<OutcomeSeed> DecodeOutcomeSeed(std::string_view json);

// The runway balance: rounds earn credit by what they achieve and each
// round spends a fixed amount; the balance stays between 0 and 40.
class RunwayShadow {
 public:
  struct Reading {
    int64_t Balance = 0;
    int64_t Dry = 0;     // rounds in a row that earned nothing
    int64_t Idle = 0;    // rounds in a row without discriminating checks, objective gains or churn
    bool Spent = false;  // this round took the balance to 0
  };
  // Books one round's sample (the first round opens the balance at 24) and
  // returns the state after it.
  Reading Observe(const auditrecord::OutcomeSample& sample);

  int64_t Balance = 0;
  bool Observed = false;  // a round has been booked
  int64_t Dry = 0;
  int64_t Idle = 0;
};

// The per-measure score of rounds, with the verification debt and the
// runway carried from round to round.
class OutcomeTracker {
 public:
  OutcomeTracker();
  // Scores the next round's receipts. A discriminating check clears the
  // verification debt; unverified churn starts or grows it.
  auditrecord::OutcomeSample ScoreRound(const std::vector<Receipt>& receipts);
  // The state a forked run continues from.
  OutcomeSeed ForkSeed() const;

 private:
  friend std::unique_ptr<OutcomeTracker> RestoreOutcomeTracker(const OutcomeSeed& seed);

  void ScoreReceipt(const Receipt& r, auditrecord::OutcomeSample& sample);
  void ScoreCommand(const Receipt& r, const std::string& command,
                    auditrecord::OutcomeSample& sample);
  void NoteQuestion(const Receipt& r, auditrecord::OutcomeSample& sample);
  void NoteMutatedPaths(const std::vector<std::string>& paths);
  bool CommandExercisesMutation(const std::string& command) const;

  std::unique_ptr<ProgressTracker> legacy_;
  int64_t round_ = 0;
  std::set<std::string> read_paths_;
  std::set<std::string> commands_;
  std::set<std::string> failures_;
  std::set<std::string> actions_;
  std::set<std::string> verify_seen_;
  std::map<std::string, bool> verify_pass_;
  std::set<std::string> mutated_bases_;
  bool debt_ = false;
  int64_t debt_age_ = 0;
  int64_t blind_ = 0;
  bool local_exec_ = false;
  RunwayShadow runway_;
};

// A tracker that has seen no round.
std::unique_ptr<OutcomeTracker> NewOutcomeTracker();
// A tracker that continues from a seed: its debt, mutated paths and runway.
std::unique_ptr<OutcomeTracker> RestoreOutcomeTracker(const OutcomeSeed& seed);
// The empty sample for a missing tracker.
auditrecord::OutcomeSample ScoreRound(OutcomeTracker* tracker,
                                      const std::vector<Receipt>& receipts);

// Whether the command runs local code (an interpreter, go run, a test runner).
bool LocalExecCommand(std::string_view command);
// The base name noted for a mutated path ("." for empty, "/" for only slashes).
std::string MutatedPathBase(std::string_view path);

// The progress signatures of the receipts from position since on (negative
// counts as 0), in order, repeats kept.
std::vector<std::string> SuccessfulProgressSignaturesSince(const Ledger* ledger, int64_t since);
// The fingerprint of all of the ledger's distinct signatures.
std::string SuccessfulProgressFingerprint(const Ledger* ledger);

}  // namespace quillmar::evidence
