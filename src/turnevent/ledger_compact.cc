// Compaction: folds the longest run of acknowledged finished turns from the
// start of the file into one checkpoint line and rewrites the file whole.
#include <chrono>
#include <string>

#include "base/mutex.h"
#include "fileutil/atomic_write.h"
#include "turnevent/latency_timer.h"
#include "turnevent/ledger.h"
#include "turnevent/turn_status.h"

namespace quillmar::turnevent {

namespace {

// The size from which Close compacts what can be folded.
constexpr int64_t kCloseCompactBytes = 256 * 1024;

}  // namespace

void Ledger::SetCompactionThresholds(int64_t bytes, size_t events) {
  base::MutexLock lock(mu_);
  compact_bytes_ = bytes;
  compact_events_ = events;
}

base::Result<void> Ledger::Compact() {
  base::MutexLock lock(mu_);
  return CompactLocked(/*forced=*/true);
}

base::Result<void> Ledger::MaybeCompactLocked(bool forced) {
  if (path_.empty() || TurnOpenLocked()) return {};
  const bool due = forced ? file_size_ >= kCloseCompactBytes
                          : file_size_ >= compact_bytes_ || records_.size() >= compact_events_;
  if (!due) return {};
  return CompactLocked(/*forced=*/false);
}

base::Result<void> Ledger::CompactLocked(bool forced) {
  if (path_.empty() || TurnOpenLocked()) return {};
  uint64_t point = compacted_through_;
  for (const auto& record : records_) {
    if (!IsTerminalStatus(record.Status)) continue;
    auto acked = projection_acks_.find(record.TurnId);
    const bool acknowledged =
        (acked != projection_acks_.end() && acked->second >= record.Sequence) ||
        projection_committed_through_ >= record.Sequence;
    if (!acknowledged) break;
    point = record.Sequence;
  }
  if (point <= compacted_through_) return {};
  if (!forced && file_size_ < compact_bytes_ && records_.size() < compact_events_ &&
      file_size_ < kCloseCompactBytes) {
    return {};
  }

  if (auto closed = CloseWriterLocked(); !closed) return closed;
  detail::LatencyTimer timer(metrics_.CompactLatencyBuckets);

  Checkpoint checkpoint;
  checkpoint.SessionId = session_id_;
  checkpoint.CompactedThroughSeq = point;
  checkpoint.ProjectionCommittedThroughSeq = point;
  const TerminalSummary* last = nullptr;
  for (const auto& s : summaries_) {
    if (s.TerminalSequence <= point &&
        (last == nullptr || s.TerminalSequence >= last->TerminalSequence)) {
      last = &s;
    }
  }
  if (last != nullptr) {
    checkpoint.LastTurnId = last->TurnId;
    checkpoint.LastStatus = last->Status;
    checkpoint.TranscriptRevision = last->TranscriptRevision;
    checkpoint.TranscriptDigest = last->TranscriptDigest;
  }
  checkpoint.TerminalSummaries = summaries_;

  auto head = EncodeCheckpoint(checkpoint);
  if (!head) return base::Fail(base::Wrap(head.error(), "compact turn event ledger"));
  std::string content = *head + "\n";
  for (const auto& record : records_) {
    if (record.Sequence <= point) continue;
    auto line = EncodeEventRecord(record);
    if (!line) return base::Fail(base::Wrap(line.error(), "compact turn event ledger"));
    content += *line + "\n";
  }
  const int64_t now = NowMillis();
  for (const auto& [turn, seq] : projection_acks_) {
    if (seq <= point) continue;
    auto line = EncodeProjectionAck({.TurnId = turn, .TerminalSeq = seq, .CreatedAt = now});
    if (!line) return base::Fail(base::Wrap(line.error(), "compact turn event ledger"));
    content += *line + "\n";
  }

  if (auto written = fileutil::AtomicWriteFileStrict(ops_, path_, content, 0600); !written) {
    ++metrics_.CompactionFailures;
    return base::Fail(base::Wrap(written.error(), "compact turn event ledger"));
  }

  std::erase_if(records_, [&](const Envelope& e) { return e.Sequence <= point; });
  for (auto& record : records_) record.SchemaVersion = kSchemaVersion;
  compacted_through_ = point;
  projection_committed_through_ = point;
  const int64_t before = file_size_;
  file_size_ = static_cast<int64_t>(content.size());
  write_version_ = kSchemaVersion;
  std::erase_if(projection_acks_, [&](const auto& entry) { return entry.second <= point; });
  ++metrics_.Compactions;
  metrics_.BytesBeforeCompact += static_cast<uint64_t>(before);
  metrics_.BytesAfterCompact += content.size();
  return {};
}

}  // namespace quillmar::turnevent
