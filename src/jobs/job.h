// Job: one piece of background work of the Manager, a shell command or a
// sub-agent task. Callers read its id, kind and label (fixed at start) and
// its session; everything else belongs to the manager and is guarded by the
// job's own mutex.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "evidence/ledger.h"
#include "jobs/records.h"

namespace quillmar::jobs {

class ArtifactStore;
class JobTable;
class Manager;
class SessionTeardowns;

class Job {
 public:
  Job(std::string id, std::string kind, std::string label, std::string session)
      : ID(std::move(id)),
        Kind(std::move(kind)),
        Label(std::move(label)),
        session_id_(std::move(session)) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const std::string ID;     // "bash-7"; "invalid-3" for a refused start
  const std::string Kind;   // "bash", "task", "fleet"
  const std::string Label;  // free text: the command line, a task title

  // The trimmed parent session id; empty for an unscoped job. Changes only
  // when a session adopts the job.
  std::string SessionId() const;
  Status CurrentStatus() const;
  // Closed once the job is entirely finished.
  DoneSignal Done() const { return done_; }

 private:
  // The manager and its parts read and change the job's state under its mutex.
  friend class ArtifactStore;
  friend class JobTable;
  friend class Manager;
  friend class SessionTeardowns;
  friend void PublishEvidence(const base::Context& ctx,
                              const std::vector<evidence::Receipt>& receipts,
                              std::string_view workspace_root);

  // Bytes kept in memory per job.
  static constexpr size_t kTailBytes = 65536;

  // Appends output (the job writer and the final output use it).
  void AppendOutputLocked(std::string_view bytes) REQUIRES(mu_);
  // Writes to the open log; a failure replaces artifact_err_.
  void WriteLogLocked(std::string_view data) REQUIRES(mu_);
  // Flushes and closes the log; the descriptor is gone either way.
  [[nodiscard]] base::Result<void> CloseLogLocked() REQUIRES(mu_);
  // Appends an artifact problem and marks the artifact incomplete.
  void NoteArtifactErrLocked(std::string_view text) REQUIRES(mu_);
  // Output not delivered before, from the log or the in-memory tail.
  std::string ReadSinceOffsetLocked() REQUIRES(mu_);
  std::string ReadAllLocked() REQUIRES(mu_);
  std::string ReadArtifactSinceOffsetLocked() REQUIRES(mu_);
  std::string ReadArtifactAllLocked() REQUIRES(mu_);
  // The output not delivered by an earlier read (the final output once, when
  // it did not arrive through the stream), with the artifact problem noted.
  std::string ReadNewOutputLocked() REQUIRES(mu_);
  // The whole output, with the artifact problem noted.
  std::string ReadFullOutputLocked() REQUIRES(mu_);
  bool Finished() const { return done_.Closed(); }

  const DoneSignal done_{0};

  // Guards every member below. Taken after the manager's mutex, never
  // before it; two job mutexes only in ascending id order (migration).
  mutable base::Mutex mu_;
  std::string session_id_ GUARDED_BY(mu_);
  std::string tail_ GUARDED_BY(mu_);           // the last kTailBytes of output
  int64_t total_written_ GUARDED_BY(mu_) = 0;  // output bytes ever appended to tail_
  // Where incremental reads stopped: an offset into the log file, or into
  // the whole output stream (total_written_ counts) when there is no log.
  int64_t read_offset_ GUARDED_BY(mu_) = 0;
  Status status_ GUARDED_BY(mu_);
  std::string result_ GUARDED_BY(mu_);      // the final output when no log file was open
  int64_t result_end_ GUARDED_BY(mu_) = 0;  // total_written_ right after result_ was appended
  bool result_read_ GUARDED_BY(mu_) = false;
  int64_t started_at_ GUARDED_BY(mu_) = 0;   // Unix milliseconds
  int64_t finished_at_ GUARDED_BY(mu_) = 0;  // 0 until finished
  int64_t activity_at_ GUARDED_BY(mu_) = 0;  // last output write; the start before any
  bool run_returned_ GUARDED_BY(mu_) = false;
  base::CancelFunc cancel_ GUARDED_BY(mu_);
  bool stalled_ GUARDED_BY(mu_) = false;
  std::string artifact_path_ GUARDED_BY(mu_);       // the log
  std::string artifact_meta_path_ GUARDED_BY(mu_);  // the metadata
  base::UniqueFd artifact_file_ GUARDED_BY(mu_);    // the open log while the job runs
  bool artifact_complete_ GUARDED_BY(mu_) = false;
  std::string artifact_err_ GUARDED_BY(mu_);
  evidence::ChildEvidenceSummary evidence_ GUARDED_BY(mu_);
  bool evidence_committed_ GUARDED_BY(mu_) = false;
};

// The job key: trimmed session, NUL, trimmed id (or kind, for reservations).
std::string JobKey(std::string_view session, std::string_view id);

// The bounded tail: the last max bytes of tail followed by more.
std::string AppendTail(std::string_view tail, std::string_view more, size_t max);

}  // namespace quillmar::jobs
