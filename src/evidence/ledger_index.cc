#include "evidence/ledger_index.h"

#include "base/text.h"
#include "evidence/progress_signature.h"
#include "evidence/queries.h"
#include "evidence/verification.h"
#include "shellparse/bash.h"

namespace quillmar::evidence {

namespace {

bool StartedInBackground(std::string_view args) {
  std::optional<ArgMap> map = DecodeArgMap(args);
  if (!map) return false;
  auto it = map->find("run_in_background");
  return it != map->end() && it->second.is_boolean() && it->second.get<bool>();
}

}  // namespace

ReceiptFacts ComputeReceiptFacts(const Receipt& receipt) {
  ReceiptFacts facts;
  if (!receipt.Command.empty()) {
    facts.Command = PrepareCommand(receipt.Command);
    facts.Verification = BashCommandIsVerification(receipt.Command);
    // A mask the analysis is unsure about may hide a failure.
    shellparse::MaskAnswer mask = shellparse::CanMaskEarlierFailure(receipt.Command);
    facts.FailureVisible = facts.Verification || (mask.Sure && !mask.CanMask);
    // A command started in the background has not run to its end: its
    // success says nothing of the checks it starts.
    if (receipt.ToolName == "bash" && StartedInBackground(receipt.Args)) {
      facts.Verification = false;
      facts.FailureVisible = false;
    }
    facts.MayMutate = BashMayMutate(receipt.Command);
    facts.ReviewsChanges = CommandReviewsChanges(receipt.Command);
    facts.Content = AnalyzeContentCommand(receipt.Command);
  }
  if (receipt.ToolName == "review_report") {
    if (base::Result<ReviewReport> report = ParseReviewReport(receipt.Args)) {
      facts.Review = std::make_shared<const ReviewReport>(std::move(*report));
    }
  }
  if (receipt.ToolName == "complete_step") {
    for (const std::string& command : CompleteStepVerificationCommands(receipt.Args)) {
      if (BashCommandIsVerification(command)) {
        facts.SignoffCommands.push_back(PrepareCommand(command));
      }
    }
  }
  facts.ForegroundReview = SuccessfulForegroundReviewReceipt(receipt);
  facts.AnchorRefresh = AnchorRefreshRead(receipt);
  facts.ProgressSignature = ProgressReceiptSignature(receipt);
  return facts;
}

namespace {

const LedgerIndex::Positions kNoPositions;

const LedgerIndex::Positions* Lookup(
    const std::unordered_map<std::string, LedgerIndex::Positions>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

void AddPaths(std::unordered_map<std::string, LedgerIndex::Positions>& map,
              const std::vector<std::string>& paths, int64_t position) {
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    LedgerIndex::Positions& list = map[path];
    // A receipt that names a path twice is listed once.
    if (list.empty() || list.back() != position) list.push_back(position);
  }
}

}  // namespace

void LedgerIndex::Add(const Receipt& r, ReceiptFacts facts) {
  const int64_t position = Size();
  if (r.Success) {
    if (first_success_ < 0) first_success_ = position;
    successful_by_tool_[r.ToolName].push_back(position);
    if (r.Mutation) {
      successful_mutations_.push_back(position);
      ++mutations_by_tool_[r.ToolName];
    }
    if (r.Write) {
      successful_writes_.push_back(position);
      AddPaths(write_paths_, r.Paths, position);
    }
    if (r.Read) successful_reads_.push_back(position);
    if (r.Read || r.Write) {
      successful_reads_or_writes_.push_back(position);
      AddPaths(read_or_write_paths_, r.Paths, position);
    }
    if (!r.Command.empty()) successful_commands_.push_back(position);
    if (facts.AnchorRefresh) AddPaths(anchor_read_paths_, r.Paths, position);
    if (r.ToolName == "bash") {
      // A receipt that reports success with a failing exit code proves nothing.
      if (facts.Verification && (!r.ExitCode || *r.ExitCode == 0) && r.Verification != "failed") {
        successful_verifications_.push_back(position);
      }
      if (r.OutputBytes > 0) successful_bash_output_.push_back(position);
    }
    if (first_todo_progress_ < 0 && r.ToolName != "todo_write" && !r.Read) {
      first_todo_progress_ = position;
    }
    if (first_work_ < 0 && r.ToolName != "ask" && r.ToolName != "todo_write" &&
        r.ToolName != "complete_step") {
      first_work_ = position;
    }
    if (first_nonempty_todo_write_ < 0 && r.ToolName == "todo_write" && !r.Todos.empty()) {
      first_nonempty_todo_write_ = position;
    }
    if (r.Mutation || r.Write) ++summary_.Writes;
    if (!r.Command.empty()) ++summary_.Commands;
    if (r.ToolName == "todo_write") ++summary_.Todos;
    if (r.ToolName == "complete_step" && r.StepProof) ++summary_.Signoffs;
    bool completed_structured = facts.Review && facts.Review->Kind == "review";
    if (facts.ForegroundReview || completed_structured) ++summary_.Reviews;
    if (!facts.ProgressSignature.empty() && signatures_.insert(facts.ProgressSignature).second) {
      fingerprint_stale_ = true;
    }
  } else if (r.ToolName == "complete_step") {
    failed_complete_steps_.push_back(position);
  } else if (r.ToolName == "bash") {
    failed_bash_.push_back(position);
  }
  facts_.push_back(std::move(facts));
}

void LedgerIndex::Clear() { *this = LedgerIndex(); }

const LedgerIndex::Positions& LedgerIndex::SuccessfulOfTool(std::string_view tool) const {
  auto it = successful_by_tool_.find(std::string(tool));
  return it == successful_by_tool_.end() ? kNoPositions : it->second;
}

const LedgerIndex::Positions* LedgerIndex::WritesOf(const std::string& path) const {
  return Lookup(write_paths_, path);
}
const LedgerIndex::Positions* LedgerIndex::ReadsOrWritesOf(const std::string& path) const {
  return Lookup(read_or_write_paths_, path);
}
const LedgerIndex::Positions* LedgerIndex::AnchorReadsOf(const std::string& path) const {
  return Lookup(anchor_read_paths_, path);
}

const std::string& LedgerIndex::ProgressFingerprint() const {
  if (fingerprint_stale_) {
    fingerprint_ = ProgressFingerprintOf(signatures_);
    fingerprint_stale_ = false;
  }
  return fingerprint_;
}

}  // namespace quillmar::evidence
