#include "evidence/progress.h"

#include <algorithm>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "evidence/progress_signature.h"
#include "evidence/tool_argument_rules.h"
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

int64_t ProgressTracker::ScoreCommand(const std::string& command, bool success) {
  bool ran = command_runs_.count(command) > 0;
  bool failed_before = command_fail_.count(command) > 0;
  command_runs_.insert(command);
  if (success) {
    command_fail_.erase(command);
    if (failed_before) return 2;  // a fix
    return ran ? 0 : 1;
  }
  command_fail_.insert(command);
  return failed_before ? -2 : 2;
}

int64_t ProgressTracker::NoteQuestion(const Receipt& r) {
  return action_sigs_.insert(ActionSignature(r)).second ? 1 : 0;
}

int64_t ProgressTracker::ScoreReads(const Receipt& r) {
  int64_t added = NoteNewPaths(r, read_paths_);
  bool new_action = action_sigs_.insert(ActionSignature(r)).second;
  if (added > 0) return added;
  return new_action ? 1 : 0;
}

int64_t ProgressTracker::ScoreReceipt(const Receipt& r) {
  std::string command(base::TrimSpace(r.Command));
  if (!command.empty()) return ScoreCommand(command, r.Success);
  if (!r.Success) return 0;
  if (r.Mutation || r.Write) return 3;
  if (DelegationTool(r.ToolName)) return 2;
  if (TodoProgress(r)) return 1;
  if (ReadWithOutput(r)) return ScoreReads(r);
  return NoteQuestion(r);
}

int64_t ProgressTracker::ScoreRound(const std::vector<Receipt>& receipts) {
  int64_t sum = 0;
  bool acted_on = false;
  for (const Receipt& r : receipts) {
    sum += ScoreReceipt(r);
    if (r.Mutation || r.Write || !base::TrimSpace(r.Command).empty()) acted_on = true;
  }
  if (acted_on) {
    explore_run_ = 0;
    return sum;
  }
  ++explore_run_;
  // Reading alone stops counting as progress from the seventh round in a row.
  return explore_run_ > 6 ? 0 : sum;
}

std::unique_ptr<ProgressTracker> NewProgressTracker() {
  return std::make_unique<ProgressTracker>();
}

int64_t ScoreRound(ProgressTracker* tracker, const std::vector<Receipt>& receipts) {
  return tracker == nullptr ? 0 : tracker->ScoreRound(receipts);
}

// ---- outcome ---------------------------------------------------------------

bool LocalExecCommand(std::string_view command) {
  for (std::string_view marker : {"python", "node ", "go run", "pytest", "py.test"}) {
    if (command.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::string MutatedPathBase(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty()) return ".";
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text == "/") return "/";
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

RunwayShadow::Reading RunwayShadow::Observe(const auditrecord::OutcomeSample& sample) {
  if (!Observed) {
    Balance = 24;
    Observed = true;
  }
  int64_t credit = 0;
  if (sample.Discriminating > 0 || sample.Objective > 0) {
    credit = 12;
  } else if (sample.Churn > 0) {
    credit = 4;
  } else if (sample.Exploration > 0) {
    credit = 3;
  }
  const int64_t previous = Balance;
  Balance = std::clamp<int64_t>(previous + credit - 4, 0, 40);
  bool active = sample.Discriminating > 0 || sample.Objective > 0 || sample.Churn > 0;
  Idle = active ? 0 : Idle + 1;
  Dry = credit > 0 ? 0 : Dry + 1;
  return Reading{Balance, Dry, Idle, previous >= 1 && Balance == 0};
}

OutcomeTracker::OutcomeTracker() : legacy_(NewProgressTracker()) {}

void OutcomeTracker::NoteMutatedPaths(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string base = MutatedPathBase(path);
    if (base.size() > 2) mutated_bases_.insert(std::move(base));
  }
}

bool OutcomeTracker::CommandExercisesMutation(const std::string& command) const {
  if (!shellsafe::ClassifyBash(command).AnyMutation()) return false;
  return std::any_of(mutated_bases_.begin(), mutated_bases_.end(), [&](const std::string& base) {
    return command.find(base) != std::string::npos;
  });
}

void OutcomeTracker::NoteQuestion(const Receipt& r, auditrecord::OutcomeSample& sample) {
  if (actions_.insert(ActionSignature(r)).second) ++sample.Exploration;
}

void OutcomeTracker::ScoreCommand(const Receipt& r, const std::string& command,
                                  auditrecord::OutcomeSample& sample) {
  if (r.Success && (r.Mutation || r.Write)) {
    ++sample.Churn;
    NoteMutatedPaths(r.Paths);
  }
  const bool verification = BashCommandIsVerification(command);
  if (verification || CommandExercisesMutation(command)) ++sample.Discriminating;
  if (LocalExecCommand(command)) local_exec_ = true;
  if (verification) {
    ++sample.Verification;
    if (verify_seen_.count(command) > 0) {
      bool passed_before = verify_pass_[command];
      if (r.Success && !passed_before) ++sample.Objective;
      if (!r.Success && passed_before) ++sample.Regression;
    }
    verify_seen_.insert(command);
    verify_pass_[command] = r.Success;
  }
  if (r.Success) {
    if (!verification && commands_.count(command) == 0) ++sample.Exploration;
    commands_.insert(command);
  } else if (failures_.insert(command).second) {
    ++sample.Exploration;
  }
}

void OutcomeTracker::ScoreReceipt(const Receipt& r, auditrecord::OutcomeSample& sample) {
  std::string command(base::TrimSpace(r.Command));
  if (!command.empty()) {
    ScoreCommand(r, command, sample);
    return;
  }
  if (!r.Success) return;
  if (r.Mutation || r.Write) {
    ++sample.Churn;
    NoteMutatedPaths(r.Paths);
    return;
  }
  if (DelegationTool(r.ToolName)) {
    ++sample.Exploration;
    return;
  }
  if (TodoProgress(r)) return;
  if (ReadWithOutput(r)) {
    int64_t added = NoteNewPaths(r, read_paths_);
    bool new_action = actions_.insert(ActionSignature(r)).second;
    if (added > 0) {
      sample.Exploration += added;
    } else if (new_action) {
      ++sample.Exploration;
    }
    return;
  }
  NoteQuestion(r, sample);
}

auditrecord::OutcomeSample OutcomeTracker::ScoreRound(const std::vector<Receipt>& receipts) {
  ++round_;
  auditrecord::OutcomeSample sample;
  sample.Round = round_;
  for (const Receipt& r : receipts) ScoreReceipt(r, sample);
  sample.LegacyGain = legacy_->ScoreRound(receipts);
  if (sample.Discriminating > 0) {
    debt_ = false;
    debt_age_ = 0;
    blind_ = 0;
  } else {
    if (sample.Churn > 0) {
      debt_ = true;
      blind_ += sample.Churn;
    }
    if (debt_) ++debt_age_;
  }
  sample.DebtAge = debt_age_;
  sample.BlindMutations = blind_;
  sample.LocalExecSeen = local_exec_;
  RunwayShadow::Reading reading = runway_.Observe(sample);
  sample.Runway = reading.Balance;
  sample.RunwayDry = reading.Dry;
  sample.RunwayIdle = reading.Idle;
  sample.RunwaySpent = reading.Spent;
  return sample;
}

OutcomeSeed OutcomeTracker::ForkSeed() const {
  OutcomeSeed seed;
  seed.MutatedBases.assign(mutated_bases_.begin(), mutated_bases_.end());  // a set: sorted
  seed.DebtAge = debt_age_;
  seed.BlindMutations = blind_;
  seed.LocalExecSeen = local_exec_;
  seed.RunwayBalance = runway_.Balance;
  seed.RunwayDry = runway_.Dry;
  seed.RunwayIdle = runway_.Idle;
  seed.RunwayObserved = runway_.Observed;
  return seed;
}

std::unique_ptr<OutcomeTracker> NewOutcomeTracker() { return std::make_unique<OutcomeTracker>(); }

std::unique_ptr<OutcomeTracker> RestoreOutcomeTracker(const OutcomeSeed& seed) {
  auto tracker = NewOutcomeTracker();
  tracker->mutated_bases_.insert(seed.MutatedBases.begin(), seed.MutatedBases.end());
  tracker->debt_age_ = seed.DebtAge;
  tracker->blind_ = seed.BlindMutations;
  tracker->debt_ = seed.DebtAge > 0 || seed.BlindMutations > 0;
  tracker->local_exec_ = seed.LocalExecSeen;
  tracker->runway_.Balance = seed.RunwayBalance;
  tracker->runway_.Dry = seed.RunwayDry;
  tracker->runway_.Idle = seed.RunwayIdle;
  tracker->runway_.Observed = seed.RunwayObserved;
  return tracker;
}

auditrecord::OutcomeSample ScoreRound(OutcomeTracker* tracker,
                                      const std::vector<Receipt>& receipts) {
  return tracker == nullptr ? auditrecord::OutcomeSample{} : tracker->ScoreRound(receipts);
}

// ---- seeds -----------------------------------------------------------------

namespace {

constexpr auto kOutcomeSeedJson = base::JsonFields<OutcomeSeed>(
    "outcome seed", base::JsonOmitEmpty("mutated_bases", &OutcomeSeed::MutatedBases),
    base::JsonMember("debt_age", &OutcomeSeed::DebtAge),
    base::JsonMember("blind_mutations", &OutcomeSeed::BlindMutations),
    base::JsonMember("local_exec_seen", &OutcomeSeed::LocalExecSeen),
    base::JsonOmitEmpty("runway_balance", &OutcomeSeed::RunwayBalance),
    base::JsonOmitEmpty("runway_dry", &OutcomeSeed::RunwayDry),
    base::JsonOmitEmpty("runway_idle", &OutcomeSeed::RunwayIdle),
    base::JsonOmitEmpty("runway_observed", &OutcomeSeed::RunwayObserved));

}  // namespace

base::Result<std::string> EncodeOutcomeSeed(const OutcomeSeed& seed) {
  return base::MarshalJsonFields(seed, kOutcomeSeedJson);
}

base::Result<OutcomeSeed> DecodeOutcomeSeed(std::string_view json) {
  base::Result<nlohmann::json> parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "outcome seed"));
  base::Result<OutcomeSeed> seed =
      base::ReadJsonRecord(*parsed, kOutcomeSeedJson, detail::kToolArgumentRules);
  if (!seed) return base::Fail(base::Wrap(seed.error(), "outcome seed"));
  return seed;
}

// ---- ledger signatures -----------------------------------------------------

std::vector<std::string> SuccessfulProgressSignaturesSince(const Ledger* ledger, int64_t since) {
  if (ledger == nullptr) return {};
  return ledger->Read([&](const std::vector<Receipt>&, const LedgerIndex& index) {
    std::vector<std::string> out;
    for (int64_t i = std::max<int64_t>(since, 0); i < index.Size(); ++i) {
      const std::string& signature = index.Facts(i).ProgressSignature;
      if (!signature.empty()) out.push_back(signature);
    }
    return out;
  });
}

std::string SuccessfulProgressFingerprint(const Ledger* ledger) {
  if (ledger == nullptr) return ProgressFingerprintOf({});
  return ledger->Read([](const std::vector<Receipt>&, const LedgerIndex& index) {
    return index.ProgressFingerprint();
  });
}

}  // namespace quillmar::evidence
