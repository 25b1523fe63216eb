// Ledger: the per-session owner of the turn-event file. The session
// controller opens one per bound transcript, begins each turn, appends every
// event of it (the ledger checks the status change and stamps turn id,
// sequence and status), lets front ends replay pages and acknowledge finished
// turns, and closes it. Opening closes a turn (and its unanswered tool calls)
// that a previous process left open. Every operation except Open holds the
// one lock for its whole run, file writes and compaction included.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "turnevent/records.h"
#include "turnevent/turn_event.h"

namespace quillmar::turnevent {

// The text of every error of an unavailable ledger; the error also wraps the
// first write failure.
extern const base::Error kErrLedgerUnavailable;

inline constexpr size_t kLatencyBuckets = 5;  // <1 ms, <5 ms, <20 ms, <100 ms, more

struct MetricsSnapshot {
  uint64_t RawEvents = 0;
  uint64_t StreamRecords = 0;
  uint64_t BytesWritten = 0;
  uint64_t ReplayEvents = 0;
  uint64_t ReplayBytes = 0;
  uint64_t ReplayResets = 0;
  uint64_t Compactions = 0;
  uint64_t CompactionFailures = 0;
  uint64_t BytesBeforeCompact = 0;
  uint64_t BytesAfterCompact = 0;
  uint64_t TornTails = 0;
  uint64_t WriteFailures = 0;
  uint64_t ProjectionRetries = 0;
  uint64_t OpenCount = 0;
  uint64_t SyncCount = 0;
  uint64_t CloseCount = 0;
  std::array<uint64_t, kLatencyBuckets> AppendLatencyBuckets{};
  std::array<uint64_t, kLatencyBuckets> ReplayLatencyBuckets{};
  std::array<uint64_t, kLatencyBuckets> CompactLatencyBuckets{};
  int64_t FileSizeBytes = 0;
  int64_t UnconfirmedTurns = 0;
};

struct ReplayView {
  std::vector<Envelope> Events;
  uint64_t FloorSequence = 0;
  uint64_t LatestSequence = 0;
  uint64_t NextAfterSequence = 0;
  bool HasMore = false;
  bool ResetRequired = false;
  int64_t TranscriptRevision = 0;
  std::string TranscriptDigest;
  std::string RuntimeEpoch;
};
// The view's JSON ("events" always an array).
[[nodiscard]] base::Result<std::string> EncodeReplayView(const ReplayView& view);

struct PendingProjection {
  std::string TurnId;
  std::string Status;
  std::vector<Envelope> Events;
};

struct AppendResult {
  bool Accepted = false;
  base::Error Err;
};

class Ledger {
 public:
  // Opens the ledger of a transcript (an empty path gives a ledger without a
  // file, kept in memory only). The factory makes the events that recovery
  // appends; it must outlive the ledger's Open call only. Every file
  // operation goes through ops, which must outlive the ledger.
  [[nodiscard]] static base::Result<std::unique_ptr<Ledger>> Open(
      const std::string& transcript_path, std::string session_id, const TurnEventFactory& factory,
      const base::Clock& clock = base::SystemClock(),
      fileutil::FileOps& ops = fileutil::DefaultFileOps(),
      base::RandomSource& random = base::SystemRandomSource());
  ~Ledger();
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;

  // The runtime epoch and submission the next Begin stamps on its turn.
  void SetRoutingMetadata(std::string runtime_epoch, std::string submission_id);
  // The transcript revision and digest that replay views report, until the
  // next Begin clears them.
  void SetTranscriptSnapshot(int64_t revision, std::string digest);
  // Opens a new turn and returns its id; fails while a turn is still open,
  // when the ledger is unavailable, or when the random source fails (no
  // turn is started then).
  [[nodiscard]] base::Result<std::string> Begin();
  // Stamps and records the event. An event before any turn is accepted
  // untouched; one after the turn ended is refused without error.
  AppendResult Append(std::string_view target_status, TurnEvent& event);
  // The turn begun for a submission; empty when there is none.
  std::string TurnIdForSubmission(const std::string& submission_id) const;
  // The open turn's id; empty when no turn is open.
  std::string ActiveTurnId() const;
  // The status of the latest turn.
  std::string CurrentStatus() const;
  // The latest sequence, and the sequence after which a replay shows the
  // whole open turn.
  std::pair<uint64_t, uint64_t> ProjectionCursor() const;
  // Closes the file and compacts what the acknowledgements allow.
  [[nodiscard]] base::Result<void> Close();

  // Acknowledgements, replay and metrics.
  // Whether finished turns wait for a front end's acknowledgement before
  // compaction may fold them.
  void RequireProjectionAck(bool required);
  bool ProjectionAckRequired() const;
  // Records that a front end has shown a finished turn; fails for a turn
  // without a durable terminal event. A ledger without a file ignores it.
  [[nodiscard]] base::Result<void> AcknowledgeProjection(const std::string& turn_id);
  // The finished turns not acknowledged yet.
  std::vector<PendingProjection> PendingProjections() const;
  // The page of events after cursor; a cursor before the compacted part or
  // past the latest event asks the front end to reset and starts over.
  [[nodiscard]] base::Result<ReplayView> Replay(uint64_t cursor);
  // Every kept event with a sequence above cursor.
  [[nodiscard]] base::Result<std::vector<Envelope>> EventsAfter(uint64_t cursor) const;
  // Counts raw reasoning and text events the controller saw.
  void ObserveRawEvent(const TurnEvent& event);
  // Counts a front end's retry of a projection.
  void ObserveProjectionRetry();
  // The counters so far.
  MetricsSnapshot Metrics() const;
  // The counters so far, which then start again from zero.
  MetricsSnapshot DrainMetrics();

  // Folds acknowledged finished turns into one checkpoint, whatever the sizes.
  [[nodiscard]] base::Result<void> Compact();

  // The thresholds of the unforced compaction check (tests lower them).
  void SetCompactionThresholds(int64_t bytes, size_t events);

 private:
  Ledger(const base::Clock& clock, fileutil::FileOps& ops, base::RandomSource& random)
      : clock_(clock), ops_(ops), random_(random) {}

  struct Routing {
    std::string RuntimeEpoch;
    std::string SubmissionId;
  };

  int64_t NowMillis() const;
  bool TurnOpenLocked() const REQUIRES(mu_) { return !active_.empty() && !terminal_; }
  base::Error UnavailableLocked() const REQUIRES(mu_);
  base::Error PoisonLocked(base::Error cause) REQUIRES(mu_);
  AppendResult AppendLocked(std::string_view target_status, TurnEvent& event) REQUIRES(mu_);
  base::Result<void> AppendLineLocked(const std::string& line, bool flush) REQUIRES(mu_);
  base::Result<void> CloseWriterLocked() REQUIRES(mu_);
  void AddSummaryLocked(const std::string& outcome, const Envelope& envelope) REQUIRES(mu_);
  uint64_t TerminalSequenceLocked(const std::string& turn_id) const REQUIRES(mu_);
  std::vector<PendingProjection> PendingLocked() const REQUIRES(mu_);
  base::Result<void> MaybeCompactLocked(bool forced) REQUIRES(mu_);
  base::Result<void> CompactLocked(bool forced) REQUIRES(mu_);
  MetricsSnapshot SnapshotLocked() const REQUIRES(mu_);

  const base::Clock& clock_;
  fileutil::FileOps& ops_;
  base::RandomSource& random_;

  // Guards every member below.
  mutable base::Mutex mu_;
  std::string path_ GUARDED_BY(mu_);
  std::string damaged_ GUARDED_BY(mu_);
  std::string session_id_ GUARDED_BY(mu_);
  uint64_t next_seq_ GUARDED_BY(mu_) = 1;
  uint64_t turn_start_seq_ GUARDED_BY(mu_) = 0;
  int64_t turn_started_ GUARDED_BY(mu_) = 0;
  std::string active_ GUARDED_BY(mu_);
  std::string status_ GUARDED_BY(mu_);
  bool terminal_ GUARDED_BY(mu_) = false;
  Routing routing_ GUARDED_BY(mu_);
  Routing next_routing_ GUARDED_BY(mu_);
  int64_t transcript_revision_ GUARDED_BY(mu_) = 0;
  std::string transcript_digest_ GUARDED_BY(mu_);
  std::map<std::string, std::string> submission_turns_ GUARDED_BY(mu_);
  std::vector<Envelope> records_ GUARDED_BY(mu_);
  std::vector<TerminalSummary> summaries_ GUARDED_BY(mu_);
  std::map<std::string, uint64_t> projection_acks_ GUARDED_BY(mu_);
  uint64_t compacted_through_ GUARDED_BY(mu_) = 0;
  uint64_t projection_committed_through_ GUARDED_BY(mu_) = 0;
  base::UniqueFd writer_ GUARDED_BY(mu_);
  // The file was created by this ledger and its name is not yet durable:
  // the next flush also flushes the folder.
  bool name_unsynced_ GUARDED_BY(mu_) = false;
  int write_version_ GUARDED_BY(mu_) = kSchemaVersion;
  int64_t file_size_ GUARDED_BY(mu_) = 0;
  base::Error poisoned_ GUARDED_BY(mu_);
  bool require_projection_ack_ GUARDED_BY(mu_) = false;
  int64_t compact_bytes_ GUARDED_BY(mu_) = 8 * 1024 * 1024;
  size_t compact_events_ GUARDED_BY(mu_) = 4096;
  MetricsSnapshot metrics_ GUARDED_BY(mu_);
};

}  // namespace quillmar::turnevent
