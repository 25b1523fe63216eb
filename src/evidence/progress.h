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

#include "base/result.h"
#include "evidence/ledger.h"
#include "evidence/outcome_sample.h"
#include "evidence/records.h"

namespace quillmar::evidence {

class ProgressTracker {
 public:
  int64_t ScoreRound(const std::vector<Receipt>& receipts);

 private:
  int64_t scoreReceipt(const Receipt& r);
  int64_t scoreCommand(const std::string& command, bool success);
  int64_t scoreReads(const Receipt& r);
  int64_t noteQuestion(const Receipt& r);

  std::set<std::string> readPaths;
  std::set<std::string> commandRuns;
  std::set<std::string> commandFail;
  std::set<std::string> actionSigs;
  int64_t exploreRun = 0;
};

std::unique_ptr<ProgressTracker> NewProgressTracker();
// 0 for a missing tracker.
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
[[nodiscard]] base::Result<std::string> EncodeOutcomeSeed(const OutcomeSeed& seed);
[[nodiscard]] base::Result<OutcomeSeed> DecodeOutcomeSeed(std::string_view json);

class runwayShadow {
 public:
  struct Reading {
    int64_t balance = 0;
    int64_t dry = 0;
    int64_t idle = 0;
    bool spent = false;
  };
  Reading observe(const OutcomeSample& sample);

  int64_t balance = 0;
  bool observed = false;
  int64_t dry = 0;
  int64_t idle = 0;
};

class OutcomeTracker {
 public:
  OutcomeTracker();
  OutcomeSample ScoreRound(const std::vector<Receipt>& receipts);
  OutcomeSeed ForkSeed() const;

 private:
  friend std::unique_ptr<OutcomeTracker> RestoreOutcomeTracker(const OutcomeSeed& seed);

  void scoreReceipt(const Receipt& r, OutcomeSample& sample);
  void scoreCommand(const Receipt& r, const std::string& command, OutcomeSample& sample);
  void noteQuestion(const Receipt& r, OutcomeSample& sample);
  void noteMutatedPaths(const std::vector<std::string>& paths);
  bool commandExercisesMutation(const std::string& command) const;

  std::unique_ptr<ProgressTracker> legacy;
  int64_t round = 0;
  std::set<std::string> readPaths;
  std::set<std::string> commands;
  std::set<std::string> failures;
  std::set<std::string> actions;
  std::set<std::string> verifySeen;
  std::map<std::string, bool> verifyPass;
  std::set<std::string> mutatedBases;
  bool debt = false;
  int64_t debtAge = 0;
  int64_t blind = 0;
  bool localExec = false;
  runwayShadow runway;
};

std::unique_ptr<OutcomeTracker> NewOutcomeTracker();
std::unique_ptr<OutcomeTracker> RestoreOutcomeTracker(const OutcomeSeed& seed);
// The empty sample for a missing tracker.
OutcomeSample ScoreRound(OutcomeTracker* tracker, const std::vector<Receipt>& receipts);

// Whether the command runs local code (an interpreter, go run, a test runner).
bool localExecCommand(std::string_view command);
// The base name noted for a mutated path ("." for empty, "/" for only slashes).
std::string mutatedPathBase(std::string_view path);

// The progress signatures of the receipts from position since on (negative
// counts as 0), in order, repeats kept.
std::vector<std::string> SuccessfulProgressSignaturesSince(const Ledger* ledger, int64_t since);
// The fingerprint of all of the ledger's distinct signatures.
std::string SuccessfulProgressFingerprint(const Ledger* ledger);

}  // namespace quillmar::evidence
