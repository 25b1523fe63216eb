#include "evidence/progress.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "evidence/json_fields.h"
#include "evidence/progress_signature.h"
#include "evidence/verification.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::evidence {

namespace {

bool DelegationTool(std::string_view tool) {
  return tool == "task" || tool == "parallel_tasks" || tool == "fleet";
}

bool TodoProgress(const Receipt& r) { return r.StepProof || r.TodoStep || !r.Todos.empty(); }

std::string ActionSignature(const Receipt& r) {
  std::string out = r.ToolName;
  out += '\0';
  out += r.Args;
  return out;
}

// Adds the receipt's non-empty paths to seen; returns how many were new.
int64_t NoteNewPaths(const Receipt& r, std::set<std::string>& seen) {
  int64_t added = 0;
  for (const std::string& path : r.Paths) {
    if (!path.empty() && seen.insert(path).second) ++added;
  }
  return added;
}

bool ReadWithOutput(const Receipt& r) { return r.Read && r.OutputBytes > 0 && !r.Paths.empty(); }

}  // namespace

// ---- legacy score ----------------------------------------------------------

int64_t ProgressTracker::scoreCommand(const std::string& command, bool success) {
  bool ran = commandRuns.count(command) > 0;
  bool failed_before = commandFail.count(command) > 0;
  commandRuns.insert(command);
  if (success) {
    commandFail.erase(command);
    if (failed_before) return 2;  // a fix
    return ran ? 0 : 1;
  }
  commandFail.insert(command);
  return failed_before ? -2 : 2;
}

int64_t ProgressTracker::noteQuestion(const Receipt& r) {
  return actionSigs.insert(ActionSignature(r)).second ? 1 : 0;
}

int64_t ProgressTracker::scoreReads(const Receipt& r) {
  int64_t added = NoteNewPaths(r, readPaths);
  bool new_action = actionSigs.insert(ActionSignature(r)).second;
  if (added > 0) return added;
  return new_action ? 1 : 0;
}

int64_t ProgressTracker::scoreReceipt(const Receipt& r) {
  std::string command(base::TrimSpace(r.Command));
  if (!command.empty()) return scoreCommand(command, r.Success);
  if (!r.Success) return 0;
  if (r.Mutation || r.Write) return 3;
  if (DelegationTool(r.ToolName)) return 2;
  if (TodoProgress(r)) return 1;
  if (ReadWithOutput(r)) return scoreReads(r);
  return noteQuestion(r);
}

int64_t ProgressTracker::ScoreRound(const std::vector<Receipt>& receipts) {
  int64_t sum = 0;
  bool acted_on = false;
  for (const Receipt& r : receipts) {
    sum += scoreReceipt(r);
    if (r.Mutation || r.Write || !base::TrimSpace(r.Command).empty()) acted_on = true;
  }
  if (acted_on) {
    exploreRun = 0;
    return sum;
  }
  ++exploreRun;
  // Reading alone stops counting as progress from the seventh round in a row.
  return exploreRun > 6 ? 0 : sum;
}

std::unique_ptr<ProgressTracker> NewProgressTracker() {
  return std::make_unique<ProgressTracker>();
}

int64_t ScoreRound(ProgressTracker* tracker, const std::vector<Receipt>& receipts) {
  return tracker == nullptr ? 0 : tracker->ScoreRound(receipts);
}

// ---- outcome ---------------------------------------------------------------

bool localExecCommand(std::string_view command) {
  for (std::string_view marker : {"python", "node ", "go run", "pytest", "py.test"}) {
    if (command.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::string mutatedPathBase(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty()) return ".";
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == "/") return "/";
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

runwayShadow::Reading runwayShadow::observe(const OutcomeSample& sample) {
  if (!observed) {
    balance = 24;
    observed = true;
  }
  int64_t credit = 0;
  if (sample.Discriminating > 0 || sample.Objective > 0) {
    credit = 12;
  } else if (sample.Churn > 0) {
    credit = 4;
  } else if (sample.Exploration > 0) {
    credit = 3;
  }
  const int64_t previous = balance;
  balance = std::clamp<int64_t>(previous + credit - 4, 0, 40);
  bool active = sample.Discriminating > 0 || sample.Objective > 0 || sample.Churn > 0;
  idle = active ? 0 : idle + 1;
  dry = credit > 0 ? 0 : dry + 1;
  return Reading{balance, dry, idle, previous >= 1 && balance == 0};
}

OutcomeTracker::OutcomeTracker() : legacy(NewProgressTracker()) {}

void OutcomeTracker::noteMutatedPaths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string base = mutatedPathBase(path);
    if (base.size() > 2) mutatedBases.insert(std::move(base));
  }
}

bool OutcomeTracker::commandExercisesMutation(const std::string& command) const {
  if (!shellsafe::ClassifyBash(command).AnyMutation()) return false;
  return std::any_of(mutatedBases.begin(), mutatedBases.end(), [&](const std::string& base) {
    return command.find(base) != std::string::npos;
  });
}

void OutcomeTracker::noteQuestion(const Receipt& r, OutcomeSample& sample) {
  if (actions.insert(ActionSignature(r)).second) ++sample.Exploration;
}

void OutcomeTracker::scoreCommand(const Receipt& r, const std::string& command,
                                  OutcomeSample& sample) {
  if (r.Success && (r.Mutation || r.Write)) {
    ++sample.Churn;
    noteMutatedPaths(r.Paths);
  }
  const bool verification = bashCommandIsVerification(command);
  if (verification || commandExercisesMutation(command)) ++sample.Discriminating;
  if (localExecCommand(command)) localExec = true;
  if (verification) {
    ++sample.Verification;
    if (verifySeen.count(command) > 0) {
      bool passed_before = verifyPass[command];
      if (r.Success && !passed_before) ++sample.Objective;
      if (!r.Success && passed_before) ++sample.Regression;
    }
    verifySeen.insert(command);
    verifyPass[command] = r.Success;
  }
  if (r.Success) {
    if (!verification && commands.count(command) == 0) ++sample.Exploration;
    commands.insert(command);
  } else if (failures.insert(command).second) {
    ++sample.Exploration;
  }
}

void OutcomeTracker::scoreReceipt(const Receipt& r, OutcomeSample& sample) {
  std::string command(base::TrimSpace(r.Command));
  if (!command.empty()) {
    scoreCommand(r, command, sample);
    return;
  }
  if (!r.Success) return;
  if (r.Mutation || r.Write) {
    ++sample.Churn;
    noteMutatedPaths(r.Paths);
    return;
  }
  if (DelegationTool(r.ToolName)) {
    ++sample.Exploration;
    return;
  }
  if (TodoProgress(r)) return;
  if (ReadWithOutput(r)) {
    int64_t added = NoteNewPaths(r, readPaths);
    bool new_action = actions.insert(ActionSignature(r)).second;
    if (added > 0) {
      sample.Exploration += added;
    } else if (new_action) {
      ++sample.Exploration;
    }
    return;
  }
  noteQuestion(r, sample);
}

OutcomeSample OutcomeTracker::ScoreRound(const std::vector<Receipt>& receipts) {
  ++round;
  OutcomeSample sample;
  sample.Round = round;
  for (const Receipt& r : receipts) scoreReceipt(r, sample);
  sample.LegacyGain = legacy->ScoreRound(receipts);
  if (sample.Discriminating > 0) {
    debt = false;
    debtAge = 0;
    blind = 0;
  } else {
    if (sample.Churn > 0) {
      debt = true;
      blind += sample.Churn;
    }
    if (debt) ++debtAge;
  }
  sample.DebtAge = debtAge;
  sample.BlindMutations = blind;
  sample.LocalExecSeen = localExec;
  runwayShadow::Reading reading = runway.observe(sample);
  sample.Runway = reading.balance;
  sample.RunwayDry = reading.dry;
  sample.RunwayIdle = reading.idle;
  sample.RunwaySpent = reading.spent;
  return sample;
}

OutcomeSeed OutcomeTracker::ForkSeed() const {
  OutcomeSeed seed;
  seed.MutatedBases.assign(mutatedBases.begin(), mutatedBases.end());  // a set: sorted
  seed.DebtAge = debtAge;
  seed.BlindMutations = blind;
  seed.LocalExecSeen = localExec;
  seed.RunwayBalance = runway.balance;
  seed.RunwayDry = runway.dry;
  seed.RunwayIdle = runway.idle;
  seed.RunwayObserved = runway.observed;
  return seed;
}

std::unique_ptr<OutcomeTracker> NewOutcomeTracker() { return std::make_unique<OutcomeTracker>(); }

std::unique_ptr<OutcomeTracker> RestoreOutcomeTracker(const OutcomeSeed& seed) {
  auto tracker = NewOutcomeTracker();
  tracker->mutatedBases.insert(seed.MutatedBases.begin(), seed.MutatedBases.end());
  tracker->debtAge = seed.DebtAge;
  tracker->blind = seed.BlindMutations;
  tracker->debt = seed.DebtAge > 0 || seed.BlindMutations > 0;
  tracker->localExec = seed.LocalExecSeen;
  tracker->runway.balance = seed.RunwayBalance;
  tracker->runway.dry = seed.RunwayDry;
  tracker->runway.idle = seed.RunwayIdle;
  tracker->runway.observed = seed.RunwayObserved;
  return tracker;
}

OutcomeSample ScoreRound(OutcomeTracker* tracker, const std::vector<Receipt>& receipts) {
  return tracker == nullptr ? OutcomeSample{} : tracker->ScoreRound(receipts);
}

// ---- seeds -----------------------------------------------------------------

base::Result<std::string> EncodeOutcomeSeed(const OutcomeSeed& seed) {
  base::JsonWriter w;
  w.BeginObject()
      .FieldOmitEmpty("mutated_bases", seed.MutatedBases)
      .Field("debt_age", seed.DebtAge)
      .Field("blind_mutations", seed.BlindMutations)
      .Field("local_exec_seen", seed.LocalExecSeen)
      .FieldOmitEmpty("runway_balance", seed.RunwayBalance)
      .FieldOmitEmpty("runway_dry", seed.RunwayDry)
      .FieldOmitEmpty("runway_idle", seed.RunwayIdle)
      .FieldOmitEmpty("runway_observed", seed.RunwayObserved)
      .EndObject();
  return w.Finish();
}

base::Result<OutcomeSeed> DecodeOutcomeSeed(std::string_view json) {
  base::Result<nlohmann::json> parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "outcome seed"));
  if (auto ok = detail::ExpectObject(*parsed, "outcome seed"); !ok) {
    return base::Fail(base::Wrap(ok.error(), "outcome seed"));
  }
  OutcomeSeed seed;
  if (parsed->is_null()) return seed;
  auto read_bool = [&](std::string_view key, bool& out) -> base::Result<void> {
    const nlohmann::json* value = detail::FindFolded(*parsed, key);
    if (value == nullptr || value->is_null()) return {};
    if (!value->is_boolean()) return base::Failf("field {}: want a boolean", key);
    out = value->get<bool>();
    return {};
  };
  for (auto step : {detail::ReadStringListField(*parsed, "mutated_bases", seed.MutatedBases),
                    detail::ReadIntField(*parsed, "debt_age", seed.DebtAge),
                    detail::ReadIntField(*parsed, "blind_mutations", seed.BlindMutations),
                    read_bool("local_exec_seen", seed.LocalExecSeen),
                    detail::ReadIntField(*parsed, "runway_balance", seed.RunwayBalance),
                    detail::ReadIntField(*parsed, "runway_dry", seed.RunwayDry),
                    detail::ReadIntField(*parsed, "runway_idle", seed.RunwayIdle),
                    read_bool("runway_observed", seed.RunwayObserved)}) {
    if (!step) return base::Fail(base::Wrap(step.error(), "outcome seed"));
  }
  return seed;
}

// ---- ledger signatures -----------------------------------------------------

std::vector<std::string> SuccessfulProgressSignaturesSince(const Ledger* ledger, int64_t since) {
  if (ledger == nullptr) return {};
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    std::vector<std::string> out;
    for (int64_t i = std::max<int64_t>(since, 0); i < index.Size(); ++i) {
      const std::string& signature = index.Facts(i).progress_signature;
      if (!signature.empty()) out.push_back(signature);
    }
    return out;
  });
}

std::string SuccessfulProgressFingerprint(const Ledger* ledger) {
  if (ledger == nullptr) return progressFingerprintOf({});
  return ledger->Read([](const std::vector<Receipt>&, const LedgerIndex& index) {
    return index.ProgressFingerprint();
  });
}

}  // namespace quillmar::evidence
