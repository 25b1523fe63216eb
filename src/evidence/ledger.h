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
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/ledger_index.h"
#include "evidence/records.h"

namespace quillmar::evidence {

struct TextObservation {
  uint64_t Sequence = 0;
  std::string Path;
  int64_t StartLine = 0;
  std::vector<std::string> LineHashes;
};

struct BackgroundLease {
  std::string Session;
  std::string JobId;
  bool operator==(const BackgroundLease&) const = default;
};

struct FinalReadinessCheckpoint {
  std::vector<Receipt> Receipts;
};
[[nodiscard]] base::Result<std::string> EncodeFinalReadinessCheckpoint(
    const FinalReadinessCheckpoint& checkpoint);
[[nodiscard]] base::Result<FinalReadinessCheckpoint> DecodeFinalReadinessCheckpoint(
    std::string_view json);

// What a finished child run hands to its parent.
struct ChildEvidenceSummary {
  std::vector<Receipt> Receipts;
  std::string WorkspaceRoot;  // filled by the handing side; not serialised

  bool HasMutation() const;
  std::vector<std::string> MutationPaths() const;
  std::vector<std::string> EvidencePaths() const;
};

class Ledger {
 public:
  Ledger() = default;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  void Record(Receipt receipt);
  int64_t Len() const;
  std::vector<Receipt> Receipts() const;
  std::vector<Receipt> ReceiptsSince(int64_t index) const;
  // The sequence number of the receipt at index; nullopt outside the list.
  std::optional<uint64_t> ReceiptSequence(int64_t index) const;
  void Reset();

  uint64_t ObservationBoundary() const;
  void RecordTextObservation(TextObservation observation);
  std::vector<TextObservation> TextObservations() const;

  bool NoteBackgroundLease(std::string_view session, std::string_view job_id);
  std::vector<BackgroundLease> BackgroundLeases() const;
  void ResetBackgroundLeases();

  ChildEvidenceSummary Summary() const;
  void MergeChild(const ChildEvidenceSummary& summary);
  void MergeChildren(const std::vector<ChildEvidenceSummary>& summaries);

  evidence::FinalReadinessCheckpoint FinalReadinessCheckpoint() const;
  bool RestoreFinalReadinessCheckpoint(const evidence::FinalReadinessCheckpoint& checkpoint);

  // Runs read(receipts, index) with the ledger locked and returns its result:
  // the one way the queries see a consistent list without copying it. read
  // must be a pure reader of its arguments; it runs under the lock, so it
  // must not call into this ledger or out to anything that might.
  template <class Reader>
  auto Read(Reader&& read) const {
    std::lock_guard lock(mu_);
    return read(static_cast<const std::vector<Receipt>&>(receipts_),
                static_cast<const LedgerIndex&>(index_));
  }

 private:
  void ResetLocked();

  mutable std::mutex mu_;  // guards every member below
  std::vector<Receipt> receipts_;
  LedgerIndex index_;  // one entry per receipt, in step with receipts_
  std::vector<TextObservation> observations_;
  uint64_t next_sequence_ = 0;  // the last number handed out
  std::vector<BackgroundLease> background_leases_;
};

std::unique_ptr<Ledger> NewLedger();

// The receipt of one call before the pipeline's own adjustments.
Receipt ReceiptFromToolCall(std::string_view name, std::string_view args, bool success,
                            bool read_only);

}  // namespace quillmar::evidence
