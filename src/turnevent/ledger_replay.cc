// Acknowledgements of projected turns, replay pages and the counters.
#include <chrono>

#include "base/mutex.h"
#include "turnevent/latency_timer.h"
#include "turnevent/ledger.h"
#include "turnevent/turn_status.h"

namespace quillmar::turnevent {

namespace {

constexpr size_t kReplayPageRecords = 512;
constexpr size_t kReplayPageBytes = 2 * 1024 * 1024;

}  // namespace

void Ledger::RequireProjectionAck(bool required) {
  base::MutexLock lock(mu_);
  require_projection_ack_ = required;
}

bool Ledger::ProjectionAckRequired() const {
  base::MutexLock lock(mu_);
  return require_projection_ack_;
}

base::Result<void> Ledger::AcknowledgeProjection(const std::string& turn_id) {
  base::MutexLock lock(mu_);
  if (turn_id.empty() || path_.empty()) return {};
  if (poisoned_) return base::Fail(UnavailableLocked());
  const uint64_t terminal_seq = TerminalSequenceLocked(turn_id);
  if (terminal_seq == 0) {
    return base::Fail(base::Errorf("turn {} has no durable terminal event", turn_id));
  }
  auto acked = projection_acks_.find(turn_id);
  const bool already = (acked != projection_acks_.end() && acked->second >= terminal_seq) ||
                       projection_committed_through_ >= terminal_seq;
  if (!already) {
    auto line = EncodeProjectionAck(
        {.TurnId = turn_id, .TerminalSeq = terminal_seq, .CreatedAt = NowMillis()});
    if (!line) return base::Fail(line.error());
    if (auto written = AppendLineLocked(*line, /*flush=*/false); !written) return written;
    projection_acks_[turn_id] = terminal_seq;
    if (terminal_) {
      if (auto closed = CloseWriterLocked(); !closed) return closed;
    }
  }
  // A failed compaction shows in the counters, not to the acknowledging front end.
  (void)MaybeCompactLocked(/*forced=*/false);
  return {};
}

std::vector<PendingProjection> Ledger::PendingLocked() const {
  std::vector<PendingProjection> turns;
  std::map<std::string, size_t> index;
  for (const auto& record : records_) {
    if (record.TurnId.empty()) continue;
    auto [it, added] = index.emplace(record.TurnId, turns.size());
    if (added) turns.push_back({.TurnId = record.TurnId});
    turns[it->second].Events.push_back(record);
  }
  std::vector<PendingProjection> pending;
  for (auto& turn : turns) {
    const Envelope& last = turn.Events.back();
    if (!IsTerminalStatus(last.Status)) continue;
    auto acked = projection_acks_.find(turn.TurnId);
    const uint64_t ack = acked == projection_acks_.end() ? 0 : acked->second;
    if (last.Sequence <= projection_committed_through_ || last.Sequence <= ack) continue;
    turn.Status = last.Status;
    pending.push_back(std::move(turn));
  }
  return pending;
}

std::vector<PendingProjection> Ledger::PendingProjections() const {
  base::MutexLock lock(mu_);
  return PendingLocked();
}

base::Result<ReplayView> Ledger::Replay(uint64_t cursor) {
  base::MutexLock lock(mu_);
  if (poisoned_) return base::Fail(UnavailableLocked());
  detail::LatencyTimer timer(metrics_.ReplayLatencyBuckets);
  ReplayView view;
  view.FloorSequence = records_.empty() ? compacted_through_ + 1 : records_.front().Sequence;
  view.LatestSequence = next_seq_ - 1;
  view.ResetRequired = cursor < compacted_through_ || cursor > view.LatestSequence;
  if (view.ResetRequired) ++metrics_.ReplayResets;
  view.TranscriptRevision = transcript_revision_;
  view.TranscriptDigest = transcript_digest_;
  view.RuntimeEpoch = routing_.RuntimeEpoch;
  const uint64_t after = view.ResetRequired ? compacted_through_ : cursor;
  view.NextAfterSequence = after;

  size_t bytes = 0;
  bool stopped_early = false;
  for (const auto& record : records_) {
    if (record.Sequence <= after) continue;
    if (view.Events.size() >= kReplayPageRecords) {
      stopped_early = true;
      break;
    }
    auto encoded = EncodeEnvelope(record);
    if (!encoded) return base::Fail(base::Wrap(encoded.error(), "encode replay record"));
    if (!view.Events.empty() && bytes + encoded->size() > kReplayPageBytes) {
      stopped_early = true;
      break;
    }
    bytes += encoded->size();
    view.Events.push_back(record);
    view.NextAfterSequence = record.Sequence;
  }
  // Only retained records can follow: a ledger without a file retains none
  // while its sequence grows, and a pager must still come to an end there.
  view.HasMore = stopped_early && view.NextAfterSequence < view.LatestSequence;
  metrics_.ReplayEvents += view.Events.size();
  metrics_.ReplayBytes += bytes;
  return view;
}

base::Result<std::vector<Envelope>> Ledger::EventsAfter(uint64_t cursor) const {
  base::MutexLock lock(mu_);
  if (poisoned_) return base::Fail(UnavailableLocked());
  std::vector<Envelope> out;
  for (const auto& record : records_) {
    if (record.Sequence > cursor) out.push_back(record);
  }
  return out;
}

void Ledger::ObserveRawEvent(const TurnEvent& event) {
  base::MutexLock lock(mu_);
  if (event.IsStreamDelta()) ++metrics_.RawEvents;
}

void Ledger::ObserveProjectionRetry() {
  base::MutexLock lock(mu_);
  ++metrics_.ProjectionRetries;
}

MetricsSnapshot Ledger::SnapshotLocked() const {
  MetricsSnapshot snapshot = metrics_;
  snapshot.FileSizeBytes = file_size_;
  snapshot.UnconfirmedTurns = static_cast<int64_t>(PendingLocked().size());
  return snapshot;
}

MetricsSnapshot Ledger::Metrics() const {
  base::MutexLock lock(mu_);
  return SnapshotLocked();
}

MetricsSnapshot Ledger::DrainMetrics() {
  base::MutexLock lock(mu_);
  MetricsSnapshot snapshot = SnapshotLocked();
  metrics_ = {};
  return snapshot;
}

}  // namespace quillmar::turnevent
