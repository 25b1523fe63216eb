// Manager: the background work of one runtime. Shell commands the model
// leaves running and sub-agent tasks run as jobs, each on a task of its own
// under a context derived from the manager's; the manager keeps their output
// (a log file beside the session's transcript plus a bounded in-memory
// tail), their status and metadata, lets tools read new output, kill and
// wait, queues short completion notes for the model and emits notices.
//
// The manager is a facade over its parts: the job table (job_table.h), the
// files on disk (artifact_store.h), the completion notes
// (completion_notes.h), session teardown (teardown.h) and the threads it
// starts (a base::ThreadSet). One mutex guards all of them.
//
// One manager serves every session of a runtime; a job belongs to one
// session or to none (unscoped). Operations whose names end in ForSession
// take the session; the short forms pass none. Any task may call any
// operation. Lock order: the manager's mutex before a job's mutex; several
// job mutexes only in ascending id order (artifact migration). Notices, the
// start observer and the task recorder are called with no mutex held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "base/wait_group.h"
#include "event/sink.h"
#include "evidence/ledger.h"
#include "jobs/artifact_store.h"
#include "jobs/completion_notes.h"
#include "jobs/job.h"
#include "jobs/job_table.h"
#include "jobs/records.h"
#include "jobs/teardown.h"

namespace quillmar::jobs {

// How a manager is set up beyond its sink and clock; the defaults leave
// each feature off.
struct ManagerOptions {
  // Stall warnings for jobs quiet this long; zero or less leaves them off.
  base::Duration StalledWarningAfter{0};
  // Answers whether this runtime holds the session of a transcript path;
  // recovery takes in a running record only for sessions it holds (none
  // without a probe).
  std::function<bool(std::string_view transcript_path)> SessionOwnershipProbe;
  // Receives each new job's completion signal right after it is registered.
  std::function<void(DoneSignal done)> JobStartObserver;
};

// The grace teardown and Close wait for jobs to stop.
inline constexpr base::Duration kTeardownGrace = std::chrono::seconds(15);

class Manager {
 public:
  // No sink (or one wrapping a null): notices are dropped. The clock stamps
  // job times and runs stall and wait timers.
  static std::shared_ptr<Manager> New(std::shared_ptr<event::Sink> sink,
                                      ManagerOptions options = {},
                                      const base::Clock& clock = base::SystemClock());
  // Cancels every job and joins every task of the manager.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // ---- jobs ------------------------------------------------------------------

  // Never null. An invalid session or kind gives a job that failed at once.
  std::shared_ptr<Job> StartForSession(std::string_view session, std::string_view kind,
                                       std::string label, JobFunc fn);
  std::shared_ptr<Job> Start(std::string_view kind, std::string label, JobFunc fn);

  struct OutputRead {
    std::string Output;  // not returned by an earlier read
    jobs::Status Status;
    bool Found = false;
  };
  OutputRead OutputForSession(std::string_view session, std::string_view id);
  OutputRead Output(std::string_view id);

  // True when a running job was stopped.
  bool KillForSession(std::string_view session, std::string_view id);
  bool Kill(std::string_view id);

  // Waits for the named jobs (none: the running jobs of the session) until
  // all finish, ctx ends or timeout_seconds pass (0 or less: no limit).
  std::vector<Result> WaitForSession(const base::Context& ctx, std::string_view session,
                                     const std::vector<std::string>& ids, int64_t timeout_seconds);
  std::vector<Result> Wait(const base::Context& ctx, const std::vector<std::string>& ids,
                           int64_t timeout_seconds);

  // Unfinished jobs of the session (every session when blank), status
  // always "running".
  std::vector<View> RunningForSession(std::string_view session);
  std::vector<View> Running();
  bool HasUnfinishedForSession(std::string_view session);

  struct Reservation {
    std::function<void()> Release;  // takes the slot back, on its first call only
    int64_t Count = 0;              // unfinished and reserved before this one
    bool Reserved = false;
  };
  Reservation ReserveStartForSession(std::string_view session, std::string_view kind,
                                     int64_t limit);

  // The session's completion notes as one text for the model (every
  // session's when blank), each note once; empty when there are none.
  std::string DrainCompletedNoteForSession(std::string_view session);
  std::string DrainCompletedNote();

  void SetActiveSession(std::string_view session);
  void SetTaskRecorder(std::shared_ptr<TaskRecorder> recorder);
  base::Duration TeardownGrace() const { return kTeardownGrace; }
  const std::string& OwnerId() const { return owner_id_; }

  // ---- artifacts --------------------------------------------------------------

  // Makes the session active, binds it to its transcript's ".jobs" folder,
  // moves its earlier files there (adopting unscoped jobs the first time)
  // and takes in files an earlier process left.
  void SetActiveSessionPath(std::string_view session, std::string_view transcript_path);

  // ---- teardown and evidence -------------------------------------------------

  // Marks the session as being destroyed, kills its running jobs and
  // returns them (and its jobs already killed) as targets.
  SessionTeardown BeginDestroySession(std::string_view session);
  std::vector<DoneSignal> DestroySession(std::string_view session);
  // Waits up to grace (negative: no limit) for the targets; reports the
  // ones still running in a notice.
  TeardownResult WaitTeardown(const base::Context& ctx, const SessionTeardown& teardown,
                              base::Duration grace);
  bool IsDestroying(std::string_view session);
  // Forgets the session's jobs, folder and loaded mark.
  void FinishDestroySession(std::string_view session);
  // Cancels every job, waits up to grace, and returns the jobs that did not
  // stop in time. The temporary folder goes once every task has ended.
  std::vector<TeardownJob> CloseWithGrace(base::Duration grace);
  std::vector<TeardownJob> Close() { return CloseWithGrace(kTeardownGrace); }
  // Cancels every job and returns at once.
  void CloseAsync();

  std::vector<std::string> PendingEvidenceJobIdsForSession(std::string_view session);
  // The finished job's published receipts (empty once committed); nullopt
  // while the job runs or when there is no such job.
  std::optional<evidence::ChildEvidenceSummary> TryLeaseEvidenceForSession(std::string_view session,
                                                                           std::string_view id);
  evidence::ChildEvidenceSummary LeaseEvidenceForSession(std::string_view session,
                                                         std::string_view id);
  void CommitEvidenceForSession(std::string_view session, std::string_view id);

 private:
  Manager(std::shared_ptr<event::Sink> sink, const base::Clock& clock, std::string owner_id);

  int64_t NowMs() const;
  void Emit(std::string text, std::string detail, std::string code, bool warn);
  bool ShouldEmitLocked(std::string_view session) const REQUIRES(mu_);

  std::shared_ptr<Job> StartInvalid(std::string session, std::string kind, std::string label,
                                    const base::Error& err);
  void RunJob(std::shared_ptr<Job> job, base::Context ctx, JobFunc fn);
  void RecordCompletion(const std::string& session, const std::string& id, const std::string& kind,
                        const std::string& label, const std::string& status,
                        const base::Error& err);
  void MonitorStall(std::shared_ptr<Job> job);
  void RecordStalled(const Job& job, const std::string& session);
  std::shared_ptr<Job> Get(std::string_view session, std::string_view id) const;

  void RecordArtifactMigrationError(const std::string& session, const base::Error& err);
  void LoadSessionArtifacts(const std::string& session, const std::string& transcript_path,
                            const std::string& dir);

  void EmitTeardownTimeout(std::string_view phase, const std::vector<TeardownJob>& jobs);
  void ReleaseOwner();
  void RemoveTempRoot();
  // Runs fn on a thread of threads_; an exception it throws is logged.
  void StartThread(std::function<void()> fn);

  const std::shared_ptr<event::Sink> sink_;
  const base::Clock& clock_;
  base::Context root_;
  base::CancelFunc cancel_;
  base::WaitGroup wg_;  // running job tasks and stall monitors
  std::function<void(DoneSignal)> on_job_start_;
  const std::string owner_id_;
  std::once_flag owner_done_;
  std::function<bool(std::string_view)> session_ownership_probe_;
  base::Duration stalled_warning_{0};  // zero: stall warnings off

  // Guards the members below up to threads_ and the state of the parts
  // (the store's owner id is fixed).
  mutable base::Mutex mu_;
  JobTable table_;
  ArtifactStore artifacts_;
  CompletionNotes notes_;
  SessionTeardowns teardowns_;
  std::string active_;
  std::shared_ptr<TaskRecorder> task_recorder_;

  // Every thread the manager starts, joined by the destructor; guarded by
  // its own mutex.
  base::ThreadSet threads_;
};

// ---- free functions ------------------------------------------------------------

// Adds receipts produced inside the running background job of ctx to the
// evidence its parent session leases; nothing without a job or receipts.
void PublishEvidence(const base::Context& ctx, const std::vector<evidence::Receipt>& receipts,
                     std::string_view workspace_root);

// ---- context values ------------------------------------------------------------

base::Context WithManager(const base::Context& ctx, const std::shared_ptr<Manager>& manager);
// Hides a manager stored by an outer context.
base::Context WithoutManager(const base::Context& ctx);
// The manager, when one is stored and alive.
std::shared_ptr<Manager> FromContext(const base::Context& ctx);
base::Context WithSession(const base::Context& ctx, std::string_view session);
std::string SessionFromContext(const base::Context& ctx);

}  // namespace quillmar::jobs
