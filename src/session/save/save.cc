#include "session/save/save.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "fileutil/file_ops.h"
#include "session/content_digest.h"
#include "session/eventlog/branch_meta.h"
#include "session/eventlog/checkpoint.h"
#include "session/eventlog/content_revision.h"
#include "session/lease/lock_files.h"
#include "session/user_message.h"
#include "store/sidecar_names.h"

namespace quillmar::session::save {
namespace {

// The event log is compacted once it outgrows four times the transcript,
// and never below this size.
constexpr int64_t kCompactionFloor = 262'144;
constexpr int64_t kSupportedEventSchema = 1;

std::string_view ReplaceReason(SaveMode mode) {
  switch (mode) {
    case SaveMode::kRewrite:
      return "rewrite";
    case SaveMode::kRewriteCompact:
      return "rewrite-compact";
    case SaveMode::kSnapshot:
    case SaveMode::kToolCheckpoint:
      break;
  }
  return "snapshot";
}

void WarnKept(std::string_view message, std::string_view path, const base::Error& err) {
  base::LogWarn(message, {{"path", path}, base::ErrAttr(err)});
}

// Runs the authority gate's finish step when the save ends, on every path.
class SaveFinish {
 public:
  explicit SaveFinish(std::function<void()> finish) : finish_(std::move(finish)) {}
  SaveFinish(const SaveFinish&) = delete;
  SaveFinish& operator=(const SaveFinish&) = delete;
  ~SaveFinish() {
    if (finish_) finish_();
  }

 private:
  std::function<void()> finish_;
};

// One save's inputs and the pieces every case needs.
class Pipeline {
 public:
  Pipeline(Session& session, std::string_view path, SaveMode mode, SaveSteps& steps)
      : session_(session), path_(path), mode_(mode), steps_(steps) {}

  base::Result<void> Run();

 private:
  bool ToolCheckpoint() const { return mode_ == SaveMode::kToolCheckpoint; }

  base::Result<void> Write(const SnapshotWriteDecision& decision);
  base::Result<void> NoOp(const SnapshotWriteDecision& decision);
  base::Result<void> Append(const SnapshotWriteDecision& decision);
  base::Result<void> Replace(const SnapshotWriteDecision& decision);

  // Brings the checkpoint up to the snapshot after the event log took the
  // new messages: in place when the display index proves the checkpoint
  // holds the first `from` messages, else whole. Sets rewritten_whole_.
  base::Result<void> CatchUpCheckpoint(int64_t from, int64_t base_revision);
  base::Result<int64_t> RecordRevision(const SnapshotWriteDecision& decision);
  void WriteEventIndex(int64_t revision);
  void RefreshDisplayIndex(int64_t revision, int64_t previous_count);
  void RefreshPendingProjection(int64_t revision);
  void MarkPersisted(int64_t revision);

  Session& session_;
  const std::string path_;
  const SaveMode mode_;
  SaveSteps& steps_;

  SharedSnapshot snapshot_;
  DigestAndSize content_;
  eventlog::SessionEventLogProbe log_;
  bool rewritten_whole_ = false;
  // The snapshot's content reached the file loading reads first (the event
  // log, or the checkpoint when the log is unusable).
  bool content_written_ = false;
};

base::Result<void> Pipeline::Run() {
  base::Result<std::function<void()>> finish = steps_.RequireWriteAuthorityForSave(session_, path_);
  if (!finish) return base::Fail(std::move(finish).error());
  const SaveFinish end_of_save(*std::move(finish));

  steps_.ObserveUnleasedSessionWrite(path_, mode_);
  if (base::Result<void> healed = steps_.HealEmptyCheckpointFromWal(path_); !healed) return healed;
  if (mode_ == SaveMode::kSnapshot && session_.SnapshotUpToDate(path_)) return {};

  snapshot_ = session_.SharedSnapshotWithVersion();
  // Only what was appended since the last save is hashed anew.
  DigestPrefix extended;
  base::Result<DigestAndSize> content = DigestAndSizeFromPrefix(
      session_.ContentDigestPrefix(snapshot_.EditEpoch), snapshot_.Messages, &extended);
  if (!content) return base::Fail(std::move(content).error());
  content_ = *content;
  session_.KeepContentDigestPrefix(snapshot_.EditEpoch, std::move(extended));

  base::Result<eventlog::SessionEventLogProbe> log = steps_.ProbeEventLog(path_);
  if (!log) return base::Fail(std::move(log).error());
  if (log->TooNew) {
    return base::Fail(
        base::Errorf("session event log for {} uses schema {}; this build supports up to {}", path_,
                     log->SchemaVersion, kSupportedEventSchema));
  }
  if (log->Usable && log->Size > 0) {
    if (base::Result<void> repaired = steps_.RepairEventLogTail(path_); !repaired) {
      return base::Fail(base::Wrap(repaired.error(), "repair session event log"));
    }
    // The repair may have cut the log, down to nothing when its first
    // record was the damaged one: what follows must see the size it left.
    log = steps_.ProbeEventLog(path_);
    if (!log) return base::Fail(std::move(log).error());
  }
  log_ = *log;

  const bool rewrite = mode_ == SaveMode::kRewrite || mode_ == SaveMode::kRewriteCompact;
  base::Result<SnapshotWriteDecision> decision = steps_.ClassifySnapshotWriteForCommit(
      session_, path_, snapshot_.Messages, snapshot_.Version, rewrite, mode_, content_.Digest);
  if (!decision) return base::Fail(std::move(decision).error());

  base::Result<void> written = Write(*decision);
  if (!written && content_written_) {
    // Loading now finds the snapshot while the checkpoint or the metadata
    // may still show the old content. Without this the next save would
    // judge the session's own half-written content as somebody else's and
    // refuse it as a conflict: the baseline follows what loading reads,
    // unverified and at the reserved revision, and the session stays
    // unsaved until a save completes.
    session_.SetPersistedBaseline(BaselineUpdate{
        .Path = path_,
        .Version = snapshot_.Version,
        .Revision = decision->ReservedRevision,
        .RevisionKnown = decision->ReservedRevision > 0,
        .SaveVerified = false,
        .Digest = content_.Digest,
        .Messages = snapshot_.Messages,
    });
    session_.NoteUnfinishedSave();
  }
  return written;
}

base::Result<void> Pipeline::Write(const SnapshotWriteDecision& decision) {
  if (decision.Unchanged && mode_ != SaveMode::kRewriteCompact) return NoOp(decision);
  if (decision.AppendOnly && log_.Usable && mode_ != SaveMode::kRewriteCompact) {
    return Append(decision);
  }
  return Replace(decision);
}

base::Result<void> Pipeline::NoOp(const SnapshotWriteDecision& decision) {
  if (!decision.MetadataStale) {
    RefreshPendingProjection(decision.BaseRevision);
    MarkPersisted(decision.BaseRevision);
    return {};
  }
  base::Result<int64_t> revision = RecordRevision(decision);
  if (!revision) return base::Fail(std::move(revision).error());
  base::Result<void> checkpoint =
      eventlog::WriteSessionMessages(base::Background(), path_, snapshot_.Messages);
  if (!checkpoint) {
    WarnKept("session: keeping save after display read-model repair failure", path_,
             checkpoint.error());
  }
  if (log_.Usable) WriteEventIndex(*revision);
  if (checkpoint) RefreshDisplayIndex(*revision, -1);
  MarkPersisted(*revision);
  return {};
}

base::Result<void> Pipeline::Append(const SnapshotWriteDecision& decision) {
  const std::span<const Message> messages = snapshot_.Messages;
  const int64_t threshold = std::max(4 * content_.Size, kCompactionFloor);
  if (log_.Size == 0) {
    if (base::Result<void> written = steps_.AppendReplaceEvent(
            path_, messages, decision.BaseRevision, "snapshot", content_.Digest);
        !written) {
      return written;
    }
    if (base::Result<void> caught = CatchUpCheckpoint(decision.AppendFrom, decision.BaseRevision);
        !caught) {
      return caught;
    }
  } else if (log_.Size > threshold) {
    if (base::Result<void> compacted = steps_.CompactEventLog(
            path_, messages, decision.BaseRevision, "compact", content_.Digest);
        !compacted) {
      return compacted;
    }
    if (base::Result<void> written =
            eventlog::WriteSessionMessages(base::Background(), path_, messages);
        !written) {
      return written;
    }
    rewritten_whole_ = true;
  } else {
    const size_t from = static_cast<size_t>(decision.AppendFrom);
    if (base::Result<void> written =
            steps_.AppendAppendEvent(path_, decision.AppendFrom, messages.subspan(from),
                                     decision.BaseRevision, content_.Digest);
        !written) {
      return written;
    }
    content_written_ = true;
    if (base::Result<void> caught = CatchUpCheckpoint(decision.AppendFrom, decision.BaseRevision);
        !caught) {
      return caught;
    }
  }
  base::Result<int64_t> revision = RecordRevision(decision);
  if (!revision) return base::Fail(std::move(revision).error());
  WriteEventIndex(*revision);
  RefreshDisplayIndex(*revision, rewritten_whole_ ? -1 : decision.AppendFrom);
  MarkPersisted(*revision);
  return {};
}

base::Result<void> Pipeline::Replace(const SnapshotWriteDecision& decision) {
  const std::string_view reason = decision.Repair ? "repair" : ReplaceReason(mode_);
  const std::span<const Message> messages = snapshot_.Messages;
  if (log_.Usable) {
    const int64_t threshold = std::max(4 * content_.Size, kCompactionFloor);
    const bool compact =
        mode_ == SaveMode::kRewriteCompact || decision.Repair || log_.Size > threshold;
    base::Result<void> written =
        compact ? steps_.CompactEventLog(path_, messages, decision.BaseRevision, reason,
                                         content_.Digest)
                : steps_.AppendReplaceEvent(path_, messages, decision.BaseRevision, reason,
                                            content_.Digest);
    if (!written) return written;
    content_written_ = true;
  }
  if (base::Result<void> written =
          eventlog::WriteSessionMessages(base::Background(), path_, messages);
      !written) {
    return written;
  }
  content_written_ = true;
  base::Result<int64_t> revision = RecordRevision(decision);
  if (!revision) return base::Fail(std::move(revision).error());
  if (log_.Usable) WriteEventIndex(*revision);
  RefreshDisplayIndex(*revision, -1);
  MarkPersisted(*revision);
  return {};
}

base::Result<void> Pipeline::CatchUpCheckpoint(int64_t from, int64_t base_revision) {
  base::Result<bool> appended =
      steps_.AppendDisplayReadModel(path_, snapshot_.Messages, from, base_revision);
  if (appended && *appended) return {};
  if (!appended) {
    WarnKept("session: keeping save after display read-model append failure", path_,
             appended.error());
  }
  // The checkpoint could not be extended in place (its display index no
  // longer proves what it holds, or the append failed and was cut back).
  // It is rewritten whole now rather than left behind the event log: a
  // lagging checkpoint is all that is left if the log is ever lost, and a
  // display index rebuilt later would describe lines it does not hold.
  if (base::Result<void> written =
          eventlog::WriteSessionMessages(base::Background(), path_, snapshot_.Messages);
      !written) {
    return written;
  }
  rewritten_whole_ = true;
  return {};
}

base::Result<int64_t> Pipeline::RecordRevision(const SnapshotWriteDecision& decision) {
  eventlog::BranchMetaWriter writer;
  return eventlog::RecordSessionContentRevision(writer, path_, decision.BaseRevision,
                                                decision.ReservedRevision, content_.Digest);
}

void Pipeline::WriteEventIndex(int64_t revision) {
  if (base::Result<void> written =
          steps_.WriteEventIndex(path_, snapshot_.Messages, revision, content_.Digest);
      !written) {
    WarnKept("session: keeping save after event index write failure", path_, written.error());
  }
}

void Pipeline::RefreshDisplayIndex(int64_t revision, int64_t previous_count) {
  if (base::Result<void> written = steps_.RefreshDisplayIndex(path_, snapshot_.Messages, revision,
                                                              previous_count, content_.Digest);
      !written) {
    WarnKept("session: keeping save after display index write failure", path_, written.error());
  }
}

void Pipeline::RefreshPendingProjection(int64_t revision) {
  if (ToolCheckpoint()) return;
  const std::optional<PersistBaseline> baseline = session_.PersistBaselineFor(path_);
  // A baseline for another path counts as unverified: its index is rebuilt.
  if (baseline && !baseline->ProjectionPending && baseline->SaveVerified) return;
  RefreshDisplayIndex(revision, -1);
}

void Pipeline::MarkPersisted(int64_t revision) {
  session_.SetPersistedBaseline(BaselineUpdate{
      .Path = path_,
      .Version = snapshot_.Version,
      .Revision = revision,
      .RevisionKnown = true,
      .SaveVerified = true,
      .RewriteVersion = snapshot_.RewriteVersion,
      .Digest = content_.Digest,
      .Messages = snapshot_.Messages,
      .ProjectionPending = ToolCheckpoint(),
  });
  if (ToolCheckpoint()) return;
  // Only what was appended since the last save is read for the preview.
  PreviewPrefix extended;
  const SessionPreview preview = SessionPreviewFromPrefix(
      session_.ListingPreviewPrefix(snapshot_.EditEpoch), snapshot_.Messages, &extended);
  session_.KeepListingPreviewPrefix(snapshot_.EditEpoch, std::move(extended));
  steps_.PersistListingProjection(path_, preview, revision, base::HexEncode(content_.Digest));
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

base::Result<void> WithSessionSaveLocks(std::string_view path,
                                        const std::function<base::Result<void>()>& fn,
                                        const base::Clock& clock) {
  if (base::TrimSpace(path).empty()) return base::Fail(lease::kErrEmptySessionPath);
  const lease::SavePathLock save_mutex = lease::LockSessionSavePath(path);
  if (base::Result<void> made = fileutil::MkdirAll(fileutil::DefaultFileOps(), base::DirName(path),
                                                   0700, /*durable=*/true);
      !made) {
    return base::Fail(base::Wrap(made.error(), "create session dir"));
  }
  base::Result<lease::SessionLockFile> file =
      lease::LockSessionFile(base::Background(), path, clock);
  if (!file) return base::Fail(base::Wrap(file.error(), "lock session file"));
  base::Result<void> result = fn();
  file->Unlock();
  return result;
}

bool SessionArtifactExists(std::string_view path, SaveSteps& steps) {
  const std::string transcript(base::TrimSpace(path));
  if (transcript.empty()) return false;
  if (Exists(transcript)) return true;
  bool event_log_exists = false;
  for (const std::string& sidecar : store::SessionSidecarFiles(transcript)) {
    if (sidecar.ends_with(".events.jsonl")) {
      event_log_exists = Exists(sidecar);
    } else if (Exists(sidecar)) {
      return true;
    }
  }
  if (!event_log_exists) return false;
  // A log nobody can read back (an unreadable header) holds no session.
  base::Result<eventlog::SessionEventLogProbe> probe = steps.ProbeEventLog(transcript);
  return !probe || (probe->Usable && probe->Size > 0);
}

namespace detail {

base::Result<void> SaveSession(Session& session, std::string_view path, SaveMode mode,
                               SaveSteps& steps) {
  if (path.empty()) return base::Fail(lease::kErrEmptySessionPath);
  return WithSessionSaveLocks(path, [&] { return SaveLocked(session, path, mode, steps); });
}

base::Result<void> SaveLocked(Session& session, std::string_view path, SaveMode mode,
                              SaveSteps& steps) {
  return Pipeline(session, path, mode, steps).Run();
}

}  // namespace detail
}  // namespace quillmar::session::save
