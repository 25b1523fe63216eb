// The evidence ledger of one agent run: a receipt per executed tool call and
// the text observations the model was shown, numbered on one time line, the
// background jobs whose evidence is still due, and the hand-off of a child
// run's receipts to its parent. Completion checks read it; the tool pipeline,
// the turn loop, sub-agents and background jobs write it.
//
// A missing ledger (null pointer) is valid: every free function below that
// takes a Ledger* then does nothing and answers empty, zero or false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "evidence/ledger_index.h"
#include "evidence/records.h"

namespace quillmar::evidence {

// Lines of a file the model was shown, by hash, numbered on the ledger's
// time line.
struct TextObservation {
  uint64_t Sequence = 0;
  std::string Path;
  int64_t StartLine = 0;
  std::vector<std::string> LineHashes;
};

// A background job whose evidence the run still waits for.
struct BackgroundLease {
  std::string Session;
  std::string JobId;
  bool operator==(const BackgroundLease&) const = default;
};

// The receipts a run keeps across a final-readiness recovery.
struct FinalReadinessCheckpoint {
  std::vector<Receipt> Receipts;
};
// {"receipts"?:[...]}: the receipts' JSON, the key left out when empty.
[[nodiscard]] base::Result<std::string> EncodeFinalReadinessCheckpoint(
    const FinalReadinessCheckpoint& checkpoint);
// The checkpoint of EncodeFinalReadinessCheckpoint's text; absent or null
// receipts read as none.
[[nodiscard]] base::Result<FinalReadinessCheckpoint> DecodeFinalReadinessCheckpoint(
    std::string_view json);

// What a finished child run hands to its parent.
struct ChildEvidenceSummary {
  std::vector<Receipt> Receipts;
  std::string WorkspaceRoot;  // filled by the handing side; not serialised
  // The parent's last position when the child started (-1: before any
  // receipt); unset: the child ran just before its receipts are merged.
  // Not serialised.
  std::optional<int64_t> StartedAfter;

  // A receipt records a successful change.
  bool HasMutation() const;
  // The paths of successful changes, sorted and without repeats.
  std::vector<std::string> MutationPaths() const;
  // The paths of every successful receipt, sorted and without repeats.
  std::vector<std::string> EvidencePaths() const;
};

class Ledger {
 public:
  Ledger() = default;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // Numbers and keeps a receipt, its command, step, paths and todo list
  // normalised; a complete_step is matched to the newest todo list.
  void Record(Receipt receipt);
  // The number of receipts.
  int64_t Len() const;
  // A copy of every receipt, oldest first.
  std::vector<Receipt> Receipts() const;
  // A copy of the receipts from position index on (negative: all).
  std::vector<Receipt> ReceiptsSince(int64_t index) const;
  // The sequence number of the receipt at index; nullopt outside the list.
  std::optional<uint64_t> ReceiptSequence(int64_t index) const;
  // Forgets receipts, observations and leases, and restarts the numbering.
  void Reset();

  // The last number handed out; later receipts and observations are newer.
  uint64_t ObservationBoundary() const;
  // Numbers and keeps an observation; one without a path, a start line or
  // line hashes is dropped.
  void RecordTextObservation(TextObservation observation);
  // A copy of the observations, oldest first.
  std::vector<TextObservation> TextObservations() const;

  // Notes a background job; false when it was noted already.
  bool NoteBackgroundLease(std::string_view session, std::string_view job_id);
  // The noted background jobs, in the order they were noted.
  std::vector<BackgroundLease> BackgroundLeases() const;
  // Forgets the noted background jobs.
  void ResetBackgroundLeases();

  // What this run hands to its parent: every receipt.
  ChildEvidenceSummary Summary() const;
  // Records a child run's receipts, except its questions and its own task
  // list bookkeeping (ask, todo_write, complete_step, complete_subtask).
  void MergeChild(const ChildEvidenceSummary& summary);
  // MergeChild for each summary in order. Merged receipts keep the place at
  // which the child started: a check it ran backs nothing the parent did
  // after that.
  void MergeChildren(const std::vector<ChildEvidenceSummary>& summaries);

  // Records how a bash command started in the background (the receipt
  // numbered started) ended: a receipt of the same command with the job's
  // exit code, placed where the command started. Until then the start backs
  // no verification. False when no receipt has that number.
  bool RecordBackgroundExit(uint64_t started, int exit_code);

  // A copy of the receipts to keep across a recovery: a bash call's arguments
  // reduced to its command, other calls' arguments dropped but those of
  // complete_step, review_report and complete_subtask.
  evidence::FinalReadinessCheckpoint FinalReadinessCheckpoint() const;
  // Resets the ledger and records the checkpoint's receipts again; true.
  bool RestoreFinalReadinessCheckpoint(const evidence::FinalReadinessCheckpoint& checkpoint);

  // Runs read(receipts, index) with the ledger locked and returns its result:
  // the one way the queries see a consistent list without copying it. read
  // must be a pure reader of its arguments; it runs under the lock, so it
  // must not call into this ledger or out to anything that might.
  template <class Reader>
  auto Read(Reader&& read) const {
    base::MutexLock lock(mu_);
    return read(static_cast<const std::vector<Receipt>&>(receipts_),
                static_cast<const LedgerIndex&>(index_));
  }

 private:
  void ResetLocked() REQUIRES(mu_);

  mutable base::Mutex mu_;  // guards every member below
  std::vector<Receipt> receipts_ GUARDED_BY(mu_);
  LedgerIndex index_ GUARDED_BY(mu_);  // one entry per receipt, in step with receipts_
  std::vector<TextObservation> observations_ GUARDED_BY(mu_);
  uint64_t next_sequence_ GUARDED_BY(mu_) = 0;  // the last number handed out
  std::vector<BackgroundLease> background_leases_ GUARDED_BY(mu_);
};

// An empty ledger.
std::unique_ptr<Ledger> NewLedger();

// The receipt of one call before the pipeline's own adjustments.
Receipt ReceiptFromToolCall(std::string_view name, std::string_view args, bool success,
                            bool read_only);

}  // namespace quillmar::evidence
