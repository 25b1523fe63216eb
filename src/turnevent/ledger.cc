#include "turnevent/ledger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <span>

#include "base/json.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "turnevent/latency_timer.h"
#include "turnevent/ledger_file.h"
#include "turnevent/turn_status.h"

namespace quillmar::turnevent {

const base::Error kErrLedgerUnavailable = base::New("turn event ledger unavailable");

namespace {

constexpr std::string_view kKindToolDispatch = "tool_dispatch";
constexpr std::string_view kKindToolResult = "tool_result";
constexpr std::string_view kOrphanedToolError =
    "interrupted: runtime restarted before the tool completed";
constexpr std::string_view kOrphanedTurnError =
    "runtime restarted before the turn reached a terminal event";

// "turn event ledger unavailable: <cause>", matching both the sentinel and
// the cause.
class UnavailableError : public base::ErrorBase {
 public:
  explicit UnavailableError(base::Error cause) : errors_{kErrLedgerUnavailable, std::move(cause)} {}
  std::string Message() const override {
    return errors_[0].Message() + ": " + errors_[1].Message();
  }
  std::span<const base::Error> Unwrap() const override { return errors_; }

 private:
  std::array<base::Error, 2> errors_;
};

DispatchedTool ToolFromWire(const nlohmann::ordered_json& event) {
  DispatchedTool tool;
  if (!event.is_object()) return tool;
  auto it = event.find("tool");
  if (it == event.end() || !it->is_object()) return tool;
  auto text = [&](const char* key) {
    auto m = it->find(key);
    return m != it->end() && m->is_string() ? m->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto m = it->find(key);
    return m != it->end() && m->is_boolean() && m->get<bool>();
  };
  tool.ID = text("id");
  tool.Name = text("name");
  tool.ResolvedName = text("resolvedName");
  tool.CapabilityId = text("capabilityId");
  tool.ReadOnly = flag("readOnly");
  tool.Truncated = flag("truncated");
  tool.ParentId = text("parentId");
  return tool;
}

bool TranscriptHasContent(const std::string& transcript_path) {
  struct stat st {};
  return ::stat(transcript_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_size > 0;
}

}  // namespace

base::Result<std::string> EncodeReplayView(const ReplayView& view) {
  base::JsonWriter w;
  w.BeginObject();
  w.Key("events").BeginArray();
  for (const auto& e : view.Events) {
    auto text = EncodeEnvelope(e);
    if (!text) return base::Fail(text.error());
    w.Raw(*text);
  }
  w.EndArray();
  w.Field("floorSeq", view.FloorSequence);
  w.Field("latestSeq", view.LatestSequence);
  w.Field("nextAfterSeq", view.NextAfterSequence);
  w.Field("hasMore", view.HasMore);
  w.Field("resetRequired", view.ResetRequired);
  w.FieldOmitEmpty("transcriptRevision", view.TranscriptRevision);
  w.FieldOmitEmpty("transcriptDigest", view.TranscriptDigest);
  w.FieldOmitEmpty("runtimeEpoch", view.RuntimeEpoch);
  w.EndObject();
  return w.Finish();
}

Ledger::~Ledger() = default;

int64_t Ledger::NowMillis() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch())
      .count();
}

base::Result<std::unique_ptr<Ledger>> Ledger::Open(const std::string& transcript_path,
                                                   std::string session_id,
                                                   const TurnEventFactory& factory,
                                                   const base::Clock& clock, fileutil::FileOps& ops,
                                                   base::RandomSource& random) {
  std::unique_ptr<Ledger> ledger(new Ledger(clock, ops, random));
  Ledger& l = *ledger;
  // Nobody else sees the ledger before it is returned; the lock only says
  // so to the analysis.
  base::MutexLock lock(l.mu_);
  l.path_ = LedgerPathFor(transcript_path);
  l.damaged_ = DamagedPathFor(l.path_);
  l.session_id_ = std::move(session_id);
  if (l.path_.empty()) return ledger;

  auto loaded = ReadLedgerFile(l.path_, l.damaged_, ops);
  if (!loaded) return base::Fail(loaded.error());
  l.records_ = std::move(loaded->Records);
  l.summaries_ = std::move(loaded->Summaries);
  l.projection_acks_ = std::move(loaded->ProjectionAcks);
  l.compacted_through_ = loaded->CompactedThrough;
  l.projection_committed_through_ = loaded->ProjectionCommittedThrough;
  l.transcript_revision_ = loaded->TranscriptRevision;
  l.transcript_digest_ = loaded->TranscriptDigest;
  l.file_size_ = loaded->FileSize;
  if (loaded->TornTail) ++l.metrics_.TornTails;

  // Replays the records to learn the last turn's state and its unanswered tools.
  std::vector<std::string> dispatch_order;
  std::map<std::string, DispatchedTool> dispatched;
  for (const auto& record : l.records_) {
    l.next_seq_ = std::max(l.next_seq_, record.Sequence + 1);
    if (!record.TurnId.empty()) {
      if (record.TurnId != l.active_) {
        dispatch_order.clear();
        dispatched.clear();
        l.turn_start_seq_ = record.Sequence;
        l.turn_started_ = record.CreatedAt;
      }
      l.active_ = record.TurnId;
      l.status_ = record.Status;
      l.terminal_ = IsTerminalStatus(record.Status);
      l.routing_ = {record.RuntimeEpoch, record.SubmissionId};
      l.transcript_revision_ = record.TranscriptRevision;
      l.transcript_digest_ = record.TranscriptDigest;
      if (!record.SubmissionId.empty()) l.submission_turns_[record.SubmissionId] = record.TurnId;
    }
    if (record.Kind == kKindToolDispatch || record.Kind == kKindToolResult) {
      DispatchedTool tool = ToolFromWire(record.Event);
      if (tool.ID.empty()) continue;
      if (record.Kind == kKindToolDispatch) {
        if (std::find(dispatch_order.begin(), dispatch_order.end(), tool.ID) ==
            dispatch_order.end()) {
          dispatch_order.push_back(tool.ID);
        }
        dispatched[tool.ID] = std::move(tool);
      } else {
        dispatched.erase(tool.ID);
      }
    }
  }
  if (l.compacted_through_ >= l.next_seq_) l.next_seq_ = l.compacted_through_ + 1;
  for (const auto& s : l.summaries_) {
    if (!s.SubmissionId.empty()) l.submission_turns_[s.SubmissionId] = s.TurnId;
  }
  if (loaded->HasLegacyLines && l.TurnOpenLocked()) l.write_version_ = kLegacySchemaVersion;

  if (l.records_.empty() && l.compacted_through_ == 0 && TranscriptHasContent(transcript_path)) {
    // An older session with a transcript but no ledger starts with one finished turn.
    base::Result<std::string> turn = NewTurnId(l.random_);
    if (!turn) return base::Fail(std::move(turn).error());
    l.active_ = *std::move(turn);
    l.status_ = kStatusQueued;
    l.terminal_ = false;
    l.turn_start_seq_ = l.next_seq_;
    l.turn_started_ = l.NowMillis();
    auto event = factory.TurnStatus(kStatusCompleted);
    auto appended = l.AppendLocked(kStatusCompleted, *event);
    if (appended.Err) return base::Fail(appended.Err);
  }

  if (l.TurnOpenLocked()) {
    const std::string turn = l.active_;
    for (const auto& id : dispatch_order) {
      auto it = dispatched.find(id);
      if (it == dispatched.end()) continue;
      auto event = factory.ToolResult(it->second, kOrphanedToolError);
      auto appended = l.AppendLocked(l.status_, *event);
      if (appended.Err) {
        return base::Fail(
            base::Wrapf(appended.Err, "recover orphaned tool {} in turn {}", id, turn));
      }
    }
    auto event = factory.TurnDone(kOrphanedTurnError);
    auto appended = l.AppendLocked(kStatusInterrupted, *event);
    if (appended.Err)
      return base::Fail(base::Wrapf(appended.Err, "recover orphaned turn {}", turn));
  }
  return ledger;
}

base::Error Ledger::UnavailableLocked() const { return base::Make<UnavailableError>(poisoned_); }

base::Error Ledger::PoisonLocked(base::Error cause) {
  writer_.Reset();
  if (!poisoned_) {
    poisoned_ = std::move(cause);
    ++metrics_.WriteFailures;
  }
  return UnavailableLocked();
}

void Ledger::SetRoutingMetadata(std::string runtime_epoch, std::string submission_id) {
  base::MutexLock lock(mu_);
  next_routing_ = {std::move(runtime_epoch), std::move(submission_id)};
}

void Ledger::SetTranscriptSnapshot(int64_t revision, std::string digest) {
  base::MutexLock lock(mu_);
  transcript_revision_ = revision;
  transcript_digest_ = std::move(digest);
}

base::Result<std::string> Ledger::Begin() {
  base::MutexLock lock(mu_);
  if (poisoned_) return base::Fail(UnavailableLocked());
  if (TurnOpenLocked()) return base::Fail(base::Errorf("turn {} is still active", active_));
  base::Result<std::string> turn = NewTurnId(random_);
  if (!turn) return base::Fail(std::move(turn).error());
  active_ = *std::move(turn);
  status_ = kStatusQueued;
  terminal_ = false;
  turn_start_seq_ = next_seq_;
  turn_started_ = NowMillis();
  routing_ = std::move(next_routing_);
  next_routing_ = {};
  if (!routing_.SubmissionId.empty()) submission_turns_[routing_.SubmissionId] = active_;
  transcript_revision_ = 0;
  transcript_digest_.clear();
  return active_;
}

AppendResult Ledger::Append(std::string_view target_status, TurnEvent& event) {
  base::MutexLock lock(mu_);
  return AppendLocked(target_status, event);
}

AppendResult Ledger::AppendLocked(std::string_view target_status, TurnEvent& event) {
  if (poisoned_) return {false, UnavailableLocked()};
  if (active_.empty()) return {true, {}};
  if (terminal_) return {false, {}};
  auto next = NextTurnStatus(status_, target_status.empty() ? status_ : target_status);
  if (!next) return {false, next.error()};
  event.Stamp(active_, next_seq_, *next);
  const bool now_terminal = IsTerminalStatus(*next);
  if (path_.empty()) {
    ++next_seq_;
    status_ = *next;
    terminal_ = now_terminal;
    return {true, {}};
  }

  auto wire = event.Wire();
  if (!wire) return {false, base::Wrap(wire.error(), "encode turn event")};
  Envelope envelope;
  envelope.SchemaVersion = write_version_;
  envelope.SessionId = session_id_;
  envelope.TurnId = active_;
  envelope.Sequence = next_seq_;
  envelope.ItemId = event.ItemId();
  envelope.AttemptId = event.AttemptId();
  envelope.RuntimeEpoch = routing_.RuntimeEpoch;
  envelope.SubmissionId = routing_.SubmissionId;
  envelope.Source = event.Source();
  envelope.Kind = event.KindName();
  envelope.Status = *next;
  envelope.TranscriptRevision = transcript_revision_;
  envelope.TranscriptDigest = transcript_digest_;
  envelope.CreatedAt = NowMillis();
  envelope.Event = std::move(*wire);
  auto line = write_version_ == kLegacySchemaVersion ? EncodeEnvelope(envelope)
                                                     : EncodeEventRecord(envelope);
  if (!line) return {false, base::Wrap(line.error(), "encode turn event")};
  if (auto written = AppendLineLocked(*line, now_terminal); !written) {
    return {false, written.error()};
  }
  if (event.IsStreamDelta()) ++metrics_.StreamRecords;
  ++next_seq_;
  status_ = *next;
  records_.push_back(std::move(envelope));
  if (now_terminal) {
    terminal_ = true;
    AddSummaryLocked(event.Outcome(), records_.back());
    // The terminal line itself was the last one of a legacy turn.
    if (write_version_ == kLegacySchemaVersion) write_version_ = kSchemaVersion;
  }
  return {true, {}};
}

base::Result<void> Ledger::AppendLineLocked(const std::string& line, bool flush) {
  detail::LatencyTimer timer(metrics_.AppendLatencyBuckets);
  if (!writer_.Valid()) {
    const std::string dir = base::DirName(path_);
    struct stat st {};
    // New folders are flushed into their parents as they are made; the
    // file's own name is flushed with its first terminal line.
    if (::stat(dir.c_str(), &st) != 0) {
      if (auto made = fileutil::MkdirAll(ops_, dir, 0700, /*durable=*/true); !made) {
        return base::Fail(PoisonLocked(made.error()));
      }
    }
    if (::stat(path_.c_str(), &st) != 0) name_unsynced_ = true;
    writer_ = base::UniqueFd(ops_.Open(path_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!writer_.Valid()) return base::Fail(PoisonLocked(base::OsErrorFrom("open", path_)));
    ++metrics_.OpenCount;
  }
  const std::string data = line + "\n";
  if (auto written = fileutil::WriteFully(ops_, writer_.Get(), data, path_); !written) {
    return base::Fail(PoisonLocked(written.error()));
  }
  file_size_ += static_cast<int64_t>(data.size());
  metrics_.BytesWritten += data.size();
  if (flush) {
    if (ops_.Fsync(writer_.Get()) != 0) {
      return base::Fail(PoisonLocked(base::OsErrorFrom("sync", path_)));
    }
    if (name_unsynced_) {
      if (auto synced = fileutil::SyncDir(ops_, base::DirName(path_)); !synced) {
        return base::Fail(PoisonLocked(synced.error()));
      }
      name_unsynced_ = false;
    }
    ++metrics_.SyncCount;
    if (auto closed = CloseWriterLocked(); !closed) return closed;
  }
  return {};
}

base::Result<void> Ledger::CloseWriterLocked() {
  if (!writer_.Valid()) return {};
  ++metrics_.CloseCount;
  if (auto closed = writer_.Close(path_); !closed) return base::Fail(PoisonLocked(closed.error()));
  return {};
}

void Ledger::AddSummaryLocked(const std::string& outcome, const Envelope& envelope) {
  TerminalSummary s;
  s.TurnId = envelope.TurnId;
  s.TerminalSequence = envelope.Sequence;
  s.Status = envelope.Status;
  s.Outcome = outcome;
  s.RuntimeEpoch = envelope.RuntimeEpoch;
  s.SubmissionId = envelope.SubmissionId;
  s.StartedAt = turn_started_;
  s.FinishedAt = envelope.CreatedAt;
  s.DurationMs = SummaryDuration(s.StartedAt, s.FinishedAt);
  s.TranscriptRevision = envelope.TranscriptRevision;
  s.TranscriptDigest = envelope.TranscriptDigest;
  AddSummary(summaries_, std::move(s));
}

uint64_t Ledger::TerminalSequenceLocked(const std::string& turn_id) const {
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    if (it->TurnId == turn_id && IsTerminalStatus(it->Status)) return it->Sequence;
  }
  for (auto it = summaries_.rbegin(); it != summaries_.rend(); ++it) {
    if (it->TurnId == turn_id) return it->TerminalSequence;
  }
  return 0;
}

std::string Ledger::TurnIdForSubmission(const std::string& submission_id) const {
  base::MutexLock lock(mu_);
  if (submission_id.empty()) return {};
  auto it = submission_turns_.find(submission_id);
  return it == submission_turns_.end() ? std::string() : it->second;
}

std::string Ledger::ActiveTurnId() const {
  base::MutexLock lock(mu_);
  return terminal_ ? std::string() : active_;
}

std::string Ledger::CurrentStatus() const {
  base::MutexLock lock(mu_);
  return status_;
}

std::pair<uint64_t, uint64_t> Ledger::ProjectionCursor() const {
  base::MutexLock lock(mu_);
  const uint64_t latest = next_seq_ == 0 ? 0 : next_seq_ - 1;
  if (TurnOpenLocked() && turn_start_seq_ > 0) return {latest, turn_start_seq_ - 1};
  return {latest, latest};
}

base::Result<void> Ledger::Close() {
  base::MutexLock lock(mu_);
  if (auto closed = CloseWriterLocked(); !closed) return closed;
  return MaybeCompactLocked(/*forced=*/true);
}

}  // namespace quillmar::turnevent
