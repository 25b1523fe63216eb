// What the ledger works out once per receipt when it is recorded, and the
// position lists and path maps that let the completion and review queries
// of a long session look only at the receipts that can answer them instead
// of scanning (and re-parsing) the whole list on every turn. The ledger
// owns one index and updates it under its own lock; nothing here locks.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "evidence/effects.h"
#include "evidence/records.h"
#include "evidence/review_report.h"

namespace quillmar::evidence {

// Counts over the successful receipts of a ledger; one receipt can count in
// several fields.
struct ReceiptProgressSummary {
  int64_t Writes = 0;
  int64_t Commands = 0;
  int64_t Todos = 0;
  int64_t Signoffs = 0;
  int64_t Reviews = 0;

  bool operator==(const ReceiptProgressSummary&) const = default;
};

// Derived from one receipt alone; computed before the ledger is locked.
struct ReceiptFacts {
  PreparedCommand Command;    // Command split for matching
  bool Verification = false;  // Command is a verification command
  // A failure of any part of Command fails the line: it is a recognised
  // verifier, or nothing after a part (";", "||", "|", "&") can hide its
  // exit status.
  bool FailureVisible = false;
  bool MayMutate = true;                       // Command may change state
  bool ReviewsChanges = false;                 // Command is a diff, cmp or git diff/status/show
  ContentCommand Content;                      // what Command can show
  std::shared_ptr<const ReviewReport> Review;  // a review_report's parsed arguments
  bool ForegroundReview = false;               // SuccessfulForegroundReviewReceipt holds
  bool AnchorRefresh = false;                  // a whole-file read_file
  // complete_step: the recognised verification commands it names, prepared.
  std::vector<PreparedCommand> SignoffCommands;
  std::string ProgressSignature;  // "" when the receipt has none
};

// The facts of receipt, worked out from the receipt alone (its command
// parsed and classified, a review report's arguments parsed), so that the
// ledger can compute them before it takes its lock.
ReceiptFacts ComputeReceiptFacts(const Receipt& receipt);

// The ledger's index over its receipts in the order they were recorded.
class LedgerIndex {
 public:
  using Positions = std::vector<int64_t>;  // ascending receipt positions

  // Indexes receipt as the next position; facts are its ComputeReceiptFacts.
  void Add(const Receipt& receipt, ReceiptFacts facts);
  // Forgets every receipt, as when the ledger is cleared.
  void Clear();

  // The facts of the receipt at position, which must be below Size().
  const ReceiptFacts& Facts(int64_t position) const {
    return facts_[static_cast<size_t>(position)];
  }
  // The number of receipts indexed.
  int64_t Size() const { return static_cast<int64_t>(facts_.size()); }

  // Successful receipts of exactly this tool.
  const Positions& SuccessfulOfTool(std::string_view tool) const;
  // Successful bash receipts.
  const Positions& SuccessfulBashPositions() const { return SuccessfulOfTool("bash"); }
  // complete_step receipts that failed.
  const Positions& FailedCompleteSteps() const { return failed_complete_steps_; }
  // Successful receipts marked as a mutation.
  const Positions& SuccessfulMutations() const { return successful_mutations_; }
  // Successful receipts marked as a write.
  const Positions& SuccessfulWrites() const { return successful_writes_; }
  // Successful receipts marked as a read.
  const Positions& SuccessfulReads() const { return successful_reads_; }
  // Successful bash receipts whose command is a verification command.
  const Positions& SuccessfulVerifications() const { return successful_verifications_; }
  // Successful bash receipts that produced output.
  const Positions& SuccessfulBashWithOutput() const { return successful_bash_output_; }
  // bash receipts that failed.
  const Positions& FailedBash() const { return failed_bash_; }
  // Successful receipts with a non-empty Command.
  const Positions& SuccessfulCommands() const { return successful_commands_; }
  // Successful receipts marked as a read or a write.
  const Positions& SuccessfulReadsOrWrites() const { return successful_reads_or_writes_; }

  // Successful receipts with Write set that carry the (stored) path.
  const Positions* WritesOf(const std::string& path) const;
  // Successful receipts with Read or Write set that carry the path.
  const Positions* ReadsOrWritesOf(const std::string& path) const;
  // Successful whole-file read_file receipts that carry the path.
  const Positions* AnchorReadsOf(const std::string& path) const;

  // Counts over every successful receipt so far.
  const ReceiptProgressSummary& Summary() const { return summary_; }
  // The positions of the first successful receipt of a kind, or -1 when
  // there is none: any receipt; one that is neither a todo_write nor a read
  // (progress on the todo list); one that is not ask, todo_write or
  // complete_step (work on the task); a todo_write with at least one todo.
  int64_t FirstSuccess() const { return first_success_; }
  int64_t FirstTodoProgress() const { return first_todo_progress_; }
  int64_t FirstWork() const { return first_work_; }
  int64_t FirstNonEmptyTodoWrite() const { return first_nonempty_todo_write_; }
  // The number of successful mutations of each tool.
  const std::unordered_map<std::string, int64_t>& SuccessfulMutationsByTool() const {
    return mutations_by_tool_;
  }

  // The lower-case hex fingerprint of every progress signature so far.
  const std::string& ProgressFingerprint() const;

 private:
  std::vector<ReceiptFacts> facts_;
  std::unordered_map<std::string, Positions> successful_by_tool_;
  Positions failed_complete_steps_;
  Positions successful_mutations_;
  Positions successful_writes_;
  Positions successful_reads_;
  Positions successful_verifications_;
  Positions successful_bash_output_;
  Positions failed_bash_;
  Positions successful_commands_;
  Positions successful_reads_or_writes_;
  std::unordered_map<std::string, Positions> write_paths_;
  std::unordered_map<std::string, Positions> read_or_write_paths_;
  std::unordered_map<std::string, Positions> anchor_read_paths_;
  ReceiptProgressSummary summary_;
  int64_t first_success_ = -1;
  int64_t first_todo_progress_ = -1;
  int64_t first_work_ = -1;
  int64_t first_nonempty_todo_write_ = -1;
  std::unordered_map<std::string, int64_t> mutations_by_tool_;
  std::set<std::string> signatures_;
  // Rebuilt on demand after a new distinct signature arrives.
  mutable std::string fingerprint_;
  mutable bool fingerprint_stale_ = true;
};

}  // namespace quillmar::evidence
