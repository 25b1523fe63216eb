#include "evidence/ledger.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "base/json_raw.h"
#include "base/text.h"
#include "evidence/effects.h"
#include "evidence/todos.h"

namespace quillmar::evidence {

namespace {

bool In(std::string_view a, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), a) != words.end();
}

bool IsWriterTool(std::string_view name) {
  return In(name, {"edit_file", "move_file", "multi_edit", "write_file", "delete_range",
                   "delete_symbol", "notebook_edit"});
}

bool IsReaderTool(std::string_view name) { return In(name, {"ls", "grep", "read_file"}); }

bool IsReadReceipt(std::string_view name, bool read_only) {
  if (name == "todo_write" || name == "complete_step") return false;
  return IsReaderTool(name) || read_only;
}

std::vector<std::string> SortedUniquePaths(const std::vector<Receipt>& receipts,
                                           bool mutations_only) {
  std::set<std::string> paths;
  for (const Receipt& r : receipts) {
    if (!r.Success || (mutations_only && !r.Mutation)) continue;
    for (const std::string& p : r.Paths) {
      if (!p.empty()) paths.insert(p);
    }
  }
  return {paths.begin(), paths.end()};
}

}  // namespace

Receipt ReceiptFromToolCall(std::string_view name, std::string_view args, bool success,
                            bool read_only) {
  Receipt r;
  r.ToolName = std::string(name);
  r.Args = std::string(args);
  r.Success = success;
  r.Mutation = ClassifyToolCall(name, args, read_only).ContentMutation;
  if (std::optional<ArgMap> map = DecodeArgMap(args)) {
    if (name == "bash") {
      r.Command = StringField(*map, "command");
    } else if (name == "task") {
      r.Profile = StringField(*map, "profile");
    } else if (name == "complete_step") {
      r.Step = CompleteStepIdentity(*map);
      r.StepProof = CompleteStepHasProof(*map);
    } else if (name == "todo_write") {
      r.Todos = TodoItemsField(*map, "todos");
    }
    r.Paths = ExtractPaths(*map);
  }
  r.Write = IsWriterTool(name);
  if (!r.Write) r.Read = IsReadReceipt(name, read_only);
  return r;
}

std::unique_ptr<Ledger> NewLedger() { return std::make_unique<Ledger>(); }

void Ledger::Record(Receipt receipt) {
  receipt.Command = std::string(base::TrimSpace(receipt.Command));
  receipt.Step = std::string(base::TrimSpace(receipt.Step));
  receipt.Paths = NormalizePaths(receipt.Paths);
  receipt.Todos = NormalizeTodos(receipt.Todos);
  // Parsing commands and reports is the costly part; it needs nothing of the
  // ledger, so it happens before the lock is taken.
  ReceiptFacts facts = ComputeReceiptFacts(receipt);
  base::MutexLock lock(mu_);
  receipt.Sequence = ++next_sequence_;
  if (receipt.Place < 0 || receipt.Place >= static_cast<int64_t>(receipts_.size())) {
    receipt.Place = -1;
  }
  if (receipt.ToolName == "complete_step" && !receipt.Step.empty() && !receipt.TodoStep) {
    TodoStepMatch match = LatestTodoStep(receipt.Step, receipts_);
    if (match.Found) receipt.TodoStep = std::make_shared<const TodoStepMatch>(std::move(match));
  }
  index_.Add(receipt, std::move(facts));
  receipts_.push_back(std::move(receipt));
}

int64_t Ledger::Len() const {
  base::MutexLock lock(mu_);
  return static_cast<int64_t>(receipts_.size());
}

std::vector<Receipt> Ledger::Receipts() const {
  base::MutexLock lock(mu_);
  return receipts_;
}

std::vector<Receipt> Ledger::ReceiptsSince(int64_t index) const {
  base::MutexLock lock(mu_);
  size_t from = index < 0 ? 0 : static_cast<size_t>(index);
  if (from >= receipts_.size()) return {};
  return {receipts_.begin() + static_cast<std::ptrdiff_t>(from), receipts_.end()};
}

std::optional<uint64_t> Ledger::ReceiptSequence(int64_t index) const {
  base::MutexLock lock(mu_);
  if (index < 0 || static_cast<size_t>(index) >= receipts_.size()) return std::nullopt;
  return receipts_[static_cast<size_t>(index)].Sequence;
}

void Ledger::ResetLocked() {
  receipts_.clear();
  index_.Clear();
  observations_.clear();
  background_leases_.clear();
  next_sequence_ = 0;
}

void Ledger::Reset() {
  base::MutexLock lock(mu_);
  ResetLocked();
}

uint64_t Ledger::ObservationBoundary() const {
  base::MutexLock lock(mu_);
  return next_sequence_;
}

void Ledger::RecordTextObservation(TextObservation observation) {
  if (observation.Path.empty() || observation.StartLine < 1 || observation.LineHashes.empty()) {
    return;
  }
  base::MutexLock lock(mu_);
  observation.Sequence = ++next_sequence_;
  observations_.push_back(std::move(observation));
}

std::vector<TextObservation> Ledger::TextObservations() const {
  base::MutexLock lock(mu_);
  return observations_;
}

bool Ledger::NoteBackgroundLease(std::string_view session, std::string_view job_id) {
  BackgroundLease lease{std::string(session), std::string(job_id)};
  base::MutexLock lock(mu_);
  if (std::find(background_leases_.begin(), background_leases_.end(), lease) !=
      background_leases_.end()) {
    return false;
  }
  background_leases_.push_back(std::move(lease));
  return true;
}

std::vector<BackgroundLease> Ledger::BackgroundLeases() const {
  base::MutexLock lock(mu_);
  return background_leases_;
}

void Ledger::ResetBackgroundLeases() {
  base::MutexLock lock(mu_);
  background_leases_.clear();
}

ChildEvidenceSummary Ledger::Summary() const { return ChildEvidenceSummary{Receipts(), ""}; }

void Ledger::MergeChild(const ChildEvidenceSummary& summary) {
  for (const Receipt& r : summary.Receipts) {
    if (In(r.ToolName, {"ask", "todo_write", "complete_step", "complete_subtask"})) continue;
    Receipt merged = r;
    merged.Place = summary.StartedAfter ? std::max<int64_t>(*summary.StartedAfter + 1, 0) : -1;
    Record(std::move(merged));
  }
}

bool Ledger::RecordBackgroundExit(uint64_t started, int exit_code) {
  Receipt finished;
  {
    base::MutexLock lock(mu_);
    auto it = std::find_if(receipts_.begin(), receipts_.end(),
                           [&](const Receipt& r) { return r.Sequence == started; });
    if (it == receipts_.end()) return false;
    finished = *it;
    finished.Place = it - receipts_.begin();
  }
  std::string args = "{\"command\":";
  base::AppendJsonString(args, finished.Command);
  args += "}";
  finished.Args = std::move(args);
  finished.ExitCode = exit_code;
  finished.Success = exit_code == 0;
  Record(std::move(finished));
  return true;
}

void Ledger::MergeChildren(const std::vector<ChildEvidenceSummary>& summaries) {
  for (const ChildEvidenceSummary& s : summaries) MergeChild(s);
}

FinalReadinessCheckpoint Ledger::FinalReadinessCheckpoint() const {
  evidence::FinalReadinessCheckpoint checkpoint;
  {
    base::MutexLock lock(mu_);
    checkpoint.Receipts = receipts_;
  }
  for (Receipt& r : checkpoint.Receipts) {
    if (r.ToolName == "bash") {
      std::string args;
      if (!r.Command.empty()) {
        args = "{\"command\":";
        base::AppendJsonString(args, r.Command);
        args += "}";
      }
      r.Args = std::move(args);
    } else if (!In(r.ToolName, {"complete_step", "review_report", "complete_subtask"})) {
      r.Args.clear();
    }
  }
  return checkpoint;
}

bool Ledger::RestoreFinalReadinessCheckpoint(const evidence::FinalReadinessCheckpoint& checkpoint) {
  Reset();
  for (const Receipt& r : checkpoint.Receipts) Record(r);
  return true;
}

bool ChildEvidenceSummary::HasMutation() const {
  return std::any_of(Receipts.begin(), Receipts.end(),
                     [](const Receipt& r) { return r.Success && r.Mutation; });
}

std::vector<std::string> ChildEvidenceSummary::MutationPaths() const {
  return SortedUniquePaths(Receipts, true);
}

std::vector<std::string> ChildEvidenceSummary::EvidencePaths() const {
  return SortedUniquePaths(Receipts, false);
}

base::Result<std::string> EncodeFinalReadinessCheckpoint(
    const FinalReadinessCheckpoint& checkpoint) {
  base::JsonWriter w;
  w.BeginObject();
  if (!checkpoint.Receipts.empty()) {
    w.Key("receipts").BeginArray();
    for (const Receipt& r : checkpoint.Receipts) WriteReceipt(w, r);
    w.EndArray();
  }
  w.EndObject();
  return w.Finish();
}

base::Result<FinalReadinessCheckpoint> DecodeFinalReadinessCheckpoint(std::string_view json) {
  auto parsed = base::ParseJson(json);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "final readiness checkpoint"));
  if (!parsed->is_object()) return base::Failf("final readiness checkpoint: not a JSON object");
  FinalReadinessCheckpoint checkpoint;
  auto it = parsed->find("receipts");
  if (it == parsed->end() || it->is_null()) return checkpoint;
  if (!it->is_array()) return base::Failf("final readiness checkpoint: receipts: not a list");
  // The receipts' own texts, so that each keeps its arguments' bytes.
  const std::vector<std::string_view> texts =
      base::RawElements(base::RawMember(json, "receipts").value_or(""));
  if (texts.size() != it->size()) {
    return base::Failf("final readiness checkpoint: receipts: not one list");
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    base::Result<Receipt> r = DecodeReceipt((*it)[i], texts[i]);
    if (!r) return base::Fail(base::Wrap(r.error(), "final readiness checkpoint"));
    checkpoint.Receipts.push_back(std::move(*r));
  }
  return checkpoint;
}

}  // namespace quillmar::evidence
