#include "jobs/manager.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/channel.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_format.h"
#include "base/timer.h"
#include "jobs/context_keys.h"
#include "jobs/owner_registry.h"

namespace quillmar::jobs {
namespace {

constexpr std::string_view kFinishedCode = "background_job_finished";

// What the job function writes lands in the job: tail, activity time and log.
class JobWriter : public proc::Writer {
 public:
  JobWriter(std::shared_ptr<Job> job, std::function<void(Job&, std::string_view)> write)
      : job_(std::move(job)), write_(std::move(write)) {}
  void Write(std::string_view data) override { write_(*job_, data); }

 private:
  std::shared_ptr<Job> job_;
  std::function<void(Job&, std::string_view)> write_;
};

// 16 random bytes as hex; a process-unique fallback when randomness fails.
std::string NewManagerOwnerId() {
  try {
    return base::RandomHex(16);
  } catch (...) {
    static std::atomic<int64_t> counter{0};
    const int64_t n = ++counter;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("{}-{}-{}", ::getpid(),
                       std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), n);
  }
}

// A session id or kind becomes a folder or file name: no control
// characters, separators or dot names.
base::Result<void> ValidatePathSegment(std::string_view value, std::string_view field) {
  if (field == "kind" && value.empty()) return base::Failf("jobs: {} must not be empty", field);
  size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 32 || c == 127) {
      return base::Failf("jobs: {} contains control character 0x{:02x} at index {}", field, c, i);
    }
    if (c == '/' || c == '\\') {
      return base::Failf("jobs: {} contains path separator '{}' at index {}", field,
                         static_cast<char>(c), i);
    }
    ++i;
  }
  if (value == "." || value == "..") {
    return base::Failf("jobs: {} is reserved ({})", field, base::Quote(value));
  }
  return {};
}

base::Result<void> ValidateTrustedSessionPath(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 32 || c == 127) {
      return base::Failf("jobs: sessionPath contains control character 0x{:02x} at index {}", c, i);
    }
  }
  return {};
}

// 900 s -> "15m0s", 45 s -> "45s": rounded to whole seconds.
std::string WholeSeconds(base::Duration d) {
  return base::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

}  // namespace

// ---- construction ------------------------------------------------------------------

Manager::Manager(std::shared_ptr<event::Sink> sink, const base::Clock& clock, std::string owner_id)
    : sink_(sink == nullptr ? event::NoopSink() : std::move(sink)),
      clock_(clock),
      owner_id_(owner_id),
      artifacts_(owner_id) {}

std::shared_ptr<Manager> Manager::New(std::shared_ptr<event::Sink> sink, ManagerOptions options,
                                      const base::Clock& clock) {
  std::shared_ptr<Manager> m(new Manager(std::move(sink), clock, NewManagerOwnerId()));
  std::tie(m->root_, m->cancel_) = base::WithCancel(base::Background());
  m->artifacts_.CreateTempRoot();
  RegisterManagerOwner(m->owner_id_);
  if (options.StalledWarningAfter > base::Duration::zero()) {
    m->stalled_warning_ = options.StalledWarningAfter;
  }
  m->session_ownership_probe_ = std::move(options.SessionOwnershipProbe);
  m->on_job_start_ = std::move(options.JobStartObserver);
  return m;
}

void Manager::StartThread(std::function<void()> fn) {
  base::Result<void> started = threads_.Start([fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      base::LogError("jobs: task failed", {{"err", std::string(e.what())}});
    }
  });
  // The manager cannot go on without its threads (a job would never end).
  if (!started) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            started.error().Message());
  }
}

Manager::~Manager() {
  if (cancel_) cancel_();
  threads_.JoinAll();
  ReleaseOwner();
  RemoveTempRoot();
}

int64_t Manager::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch())
      .count();
}

void Manager::Emit(std::string text, std::string detail, std::string code, bool warn) {
  event::Event e;
  e.Kind = event::Kind::kNotice;
  e.Text = std::move(text);
  e.Detail = std::move(detail);
  e.Code = std::move(code);
  e.Level = warn ? event::Level::kWarn : event::Level::kInfo;
  sink_->Emit(e);
}

bool Manager::ShouldEmitLocked(std::string_view session) const {
  return active_.empty() || session.empty() || session == active_;
}

void Manager::SetActiveSession(std::string_view session) {
  base::MutexLock lock(mu_);
  active_ = std::string(base::TrimSpace(session));
}

void Manager::SetTaskRecorder(std::shared_ptr<TaskRecorder> recorder) {
  base::MutexLock lock(mu_);
  task_recorder_ = std::move(recorder);
}

// ---- starting ----------------------------------------------------------------------

std::shared_ptr<Job> Manager::Start(std::string_view kind, std::string label, JobFunc fn) {
  return StartForSession("", kind, std::move(label), std::move(fn));
}

std::shared_ptr<Job> Manager::StartForSession(std::string_view session_in, std::string_view kind_in,
                                              std::string label, JobFunc fn) {
  const std::string session(base::TrimSpace(session_in));
  const std::string kind(base::TrimSpace(kind_in));
  if (base::Result<void> valid = ValidatePathSegment(session, "parentSession"); !valid) {
    return StartInvalid(session, kind, std::move(label), valid.error());
  }
  if (base::Result<void> valid = ValidatePathSegment(kind, "kind"); !valid) {
    return StartInvalid(session, kind, std::move(label), valid.error());
  }

  std::shared_ptr<Job> job;
  base::Context job_ctx;
  {
    base::MutexLock lock(mu_);
    const std::string id = fmt::format("{}-{}", kind, table_.NextSeq());
    auto [ctx, cancel] = base::WithCancel(root_);
    job_ctx = ctx;
    const int64_t now = NowMs();
    OpenedArtifact artifact = artifacts_.Open(session, id);
    job = std::make_shared<Job>(id, kind, label, session);
    base::MutexLock job_lock(job->mu_);
    job->status_ = std::string(kStatusRunning);
    job->started_at_ = now;
    job->activity_at_ = now;
    job->cancel_ = std::move(cancel);
    job->artifact_path_ = std::move(artifact.LogPath);
    job->artifact_meta_path_ = std::move(artifact.MetaPath);
    job->artifact_file_ = std::move(artifact.File);
    job->artifact_complete_ = artifact.Problem.empty();
    job->artifact_err_ = std::move(artifact.Problem);
    table_.Add(session, job);
  }
  {
    base::MutexLock job_lock(job->mu_);
    if (base::Result<void> written = artifacts_.WriteMeta(*job, kStatusRunning); !written) {
      job->artifact_complete_ = false;
      job->artifact_err_ = written.error().Message();
    }
  }
  if (on_job_start_) on_job_start_(job->done_);

  std::shared_ptr<TaskRecorder> recorder;
  bool emit = false;
  {
    base::MutexLock lock(mu_);
    emit = ShouldEmitLocked(session);
    recorder = task_recorder_;
  }
  if (emit) {
    Emit(label.empty() ? fmt::format("background {} started: {}", kind, job->ID)
                       : fmt::format("background {} started: {} ({})", kind, job->ID, label),
         "", "", false);
  }
  if (recorder != nullptr) recorder->RecordStart(job->ID, kind, label);

  wg_.Add(1);
  if (stalled_warning_ > base::Duration::zero()) {
    wg_.Add(1);
    StartThread([this, job] { MonitorStall(job); });
  }
  base::Context run_ctx =
      base::WithValue(WithSession(job_ctx, session), kJobKey, std::weak_ptr<Job>(job));
  StartThread([this, job, run_ctx, fn = std::move(fn)] { RunJob(job, run_ctx, fn); });
  return job;
}

std::shared_ptr<Job> Manager::StartInvalid(std::string session, std::string kind, std::string label,
                                           const base::Error& err) {
  std::shared_ptr<Job> job;
  {
    base::MutexLock lock(mu_);
    const std::string id = fmt::format("invalid-{}", table_.NextSeq());
    const int64_t now = NowMs();
    job = std::make_shared<Job>(id, kind, label, session);
    base::MutexLock job_lock(job->mu_);
    job->status_ = std::string(kStatusFailed);
    job->started_at_ = now;
    job->activity_at_ = now;
    job->finished_at_ = now;
    job->run_returned_ = true;
    job->cancel_ = [] {};
    job->artifact_complete_ = false;
    job->artifact_err_ = err.Message();
    table_.Add(session, job);
  }
  job->done_.Close();
  RecordCompletion(session, job->ID, kind, label, std::string(kStatusFailed), err);
  return job;
}

// ---- running -------------------------------------------------------------------------

void Manager::RunJob(std::shared_ptr<Job> job, base::Context ctx, JobFunc fn) {
  auto writer = std::make_shared<JobWriter>(job, [this](Job& j, std::string_view data) {
    base::MutexLock lock(j.mu_);
    j.activity_at_ = NowMs();
    j.AppendOutputLocked(data);
    if (j.artifact_file_.Valid()) j.WriteLogLocked(data);
  });

  JobOutcome outcome;
  try {
    outcome = fn(ctx, writer);
  } catch (const std::exception& e) {
    outcome = JobOutcome{"", base::Errorf("internal error: panic: {}", e.what())};
  } catch (...) {
    outcome = JobOutcome{"", base::New("internal error: panic: unknown exception")};
  }
  {
    base::MutexLock lock(job->mu_);
    job->run_returned_ = true;
  }

  Status status;
  if (ctx.Done()) {
    status = std::string(kStatusKilled);
  } else if (!outcome.Err) {
    status = std::string(kStatusDone);
  } else {
    status = std::string(kStatusFailed);
    if (outcome.Output.empty()) outcome.Output = outcome.Err.Message();
  }
  const int64_t finished = NowMs();

  if (!outcome.Output.empty()) {
    base::MutexLock lock(job->mu_);
    if (job->artifact_file_.Valid()) {
      job->WriteLogLocked(outcome.Output);
    } else {
      job->result_ = outcome.Output;
    }
    job->AppendOutputLocked(outcome.Output);
    if (!job->result_.empty()) job->result_end_ = job->total_written_;
  }

  std::string target_dir;
  {
    base::MutexLock lock(mu_);
    target_dir = artifacts_.BoundDir(job->SessionId());
  }
  std::string session;
  {
    base::MutexLock lock(job->mu_);
    if (job->artifact_file_.Valid()) {
      base::Result<void> closed = job->CloseLogLocked();
      if (!closed && job->artifact_err_.empty()) job->artifact_err_ = closed.error().Message();
    }
    if (!job->artifact_err_.empty()) job->artifact_complete_ = false;
    job->finished_at_ = finished;
    if (!target_dir.empty()) {
      if (base::Result<void> moved = ArtifactStore::MoveToDir(*job, target_dir); !moved) {
        job->NoteArtifactErrLocked("migration: " + moved.error().Message());
      }
    }
    if (base::Result<void> written = artifacts_.WriteMeta(*job, status); !written) {
      job->NoteArtifactErrLocked("metadata: " + written.error().Message());
    }
    session = job->session_id_;
  }

  RecordCompletion(session, job->ID, job->Kind, job->Label, status, outcome.Err);

  {
    base::MutexLock lock(job->mu_);
    if (job->status_ != kStatusKilled) job->status_ = status;
    if (!job->artifact_path_.empty() && job->artifact_complete_) {
      // Served from the log from now on.
      job->result_.clear();
      job->result_end_ = 0;
      job->tail_.clear();
      job->tail_.shrink_to_fit();
    }
  }
  job->done_.Close();
  wg_.Done();
}

void Manager::RecordCompletion(const std::string& session_in, const std::string& id,
                               const std::string& kind, const std::string& label,
                               const std::string& status, const base::Error& err) {
  const std::string name = label.empty() ? id : fmt::format("{} ({})", id, label);
  const std::string session(base::TrimSpace(session_in));
  bool emit = false;
  std::shared_ptr<TaskRecorder> recorder;
  {
    base::MutexLock lock(mu_);
    if (!session.empty() && teardowns_.IsDestroying(session)) return;
    notes_.Add(session, FinishedNote(name, status));
    emit = ShouldEmitLocked(session);
    recorder = task_recorder_;
  }
  if (recorder != nullptr) recorder->RecordDone(id, status, err);
  if (!emit) return;
  if (status == kStatusFailed) {
    Emit(fmt::format("background {} failed: needs attention", kind),
         fmt::format("background {} failed: {} — {}", kind, id, err ? err.Message() : "<nil>"),
         std::string(kFinishedCode), true);
  } else if (status == kStatusKilled) {
    Emit(fmt::format("background {} killed: {}", kind, id), "", std::string(kFinishedCode), false);
  } else {
    Emit(fmt::format("background {} finished: {}", kind, id), "", std::string(kFinishedCode),
         false);
  }
}

void Manager::MonitorStall(std::shared_ptr<Job> job) {
  const base::Duration threshold = stalled_warning_;
  base::Timer timer(clock_, threshold);
  while (true) {
    std::optional<bool> done_value;
    std::optional<base::WallTime> fired;
    const size_t which =
        base::Select({base::OnRecv(job->done_, done_value), base::OnRecv(timer.C(), fired)});
    if (which == 0) break;
    base::MutexLock lock(job->mu_);
    if (job->run_returned_ || job->status_ != kStatusRunning) break;
    const base::Duration idle = std::chrono::milliseconds(NowMs() - job->activity_at_);
    if (idle >= threshold && !job->stalled_) {
      job->stalled_ = true;
      const std::string session = job->session_id_;
      lock.Unlock();
      RecordStalled(*job, session);
      break;
    }
    lock.Unlock();
    base::Duration next = threshold - idle;
    if (next <= base::Duration::zero()) next = threshold;
    timer.Reset(next);
  }
  timer.Stop();
  wg_.Done();
}

void Manager::RecordStalled(const Job& job, const std::string& session) {
  const std::string name = job.Label.empty() ? job.ID : fmt::format("{} ({})", job.ID, job.Label);
  const std::string duration = WholeSeconds(stalled_warning_);
  bool emit = false;
  {
    base::MutexLock lock(mu_);
    if (!session.empty() && teardowns_.IsDestroying(session)) return;
    notes_.Add(session, StalledNote(name, duration));
    emit = ShouldEmitLocked(session);
  }
  if (!emit) return;
  Emit(fmt::format("background {} still running after {} with no visible output: {}", job.Kind,
                   duration, job.ID),
       "A quiet long-running job can look like this, so this is a heads-up, not an error. If it "
       "should have finished, inspect with wait or bash_output, or stop it with kill_shell. Set "
       "tools.background_jobs.stalled_warning_seconds to 0 in your config to disable this notice.",
       "", true);
}

// ---- finding and reading -----------------------------------------------------------

std::shared_ptr<Job> Manager::Get(std::string_view session, std::string_view id) const {
  base::MutexLock lock(mu_);
  return table_.Find(session, id);
}

Manager::OutputRead Manager::Output(std::string_view id) { return OutputForSession("", id); }

Manager::OutputRead Manager::OutputForSession(std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr) return {};
  base::MutexLock lock(job->mu_);
  std::string out = job->ReadNewOutputLocked();
  return OutputRead{std::move(out), job->status_, true};
}

bool Manager::Kill(std::string_view id) { return KillForSession("", id); }

bool Manager::KillForSession(std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr) return false;
  base::CancelFunc cancel;
  {
    base::MutexLock lock(job->mu_);
    if (job->status_ != kStatusRunning) return false;
    job->status_ = std::string(kStatusKilled);
    cancel = job->cancel_;
  }
  if (cancel) cancel();
  return true;
}

std::vector<Result> Manager::Wait(const base::Context& ctx, const std::vector<std::string>& ids,
                                  int64_t timeout_seconds) {
  return WaitForSession(ctx, "", ids, timeout_seconds);
}

std::vector<Result> Manager::WaitForSession(const base::Context& ctx, std::string_view session,
                                            const std::vector<std::string>& ids,
                                            int64_t timeout_seconds) {
  std::vector<std::shared_ptr<Job>> picked;
  {
    base::MutexLock lock(mu_);
    if (!ids.empty()) {
      for (const std::string& id : ids) {
        if (std::shared_ptr<Job> job = table_.Find(session, id)) picked.push_back(job);
      }
    } else {
      for (const std::shared_ptr<Job>& job : table_.OfSession(session)) {
        if (job->CurrentStatus() == kStatusRunning) picked.push_back(job);
      }
    }
  }
  if (picked.empty()) return {};

  std::optional<base::Timer> timer;
  if (timeout_seconds > 0) timer.emplace(clock_, std::chrono::seconds(timeout_seconds));
  // A channel that never fires stands in for an absent timer.
  const base::Channel<base::WallTime> never(0);
  for (const std::shared_ptr<Job>& job : picked) {
    std::optional<bool> done_value;
    std::optional<base::WallTime> fired;
    const size_t which = base::Select({base::OnRecv(job->done_, done_value), base::OnDone(ctx),
                                       base::OnRecv(timer ? timer->C() : never, fired)});
    if (which != 0) break;
  }
  std::vector<Result> results;
  results.reserve(picked.size());
  for (const std::shared_ptr<Job>& job : picked) {
    base::MutexLock lock(job->mu_);
    Result r{job->ID, job->Kind, job->Label, job->status_, job->ReadFullOutputLocked()};
    results.push_back(std::move(r));
  }
  return results;
}

std::vector<View> Manager::Running() { return RunningForSession(""); }

std::vector<View> Manager::RunningForSession(std::string_view session) {
  std::vector<View> views;
  base::MutexLock lock(mu_);
  for (const std::shared_ptr<Job>& job : table_.OfSession(session)) {
    if (job->Finished()) continue;
    base::MutexLock job_lock(job->mu_);
    views.push_back(
        View{job->ID, job->Kind, job->Label, std::string(kStatusRunning), job->started_at_});
  }
  return views;
}

bool Manager::HasUnfinishedForSession(std::string_view session) {
  return !RunningForSession(session).empty();
}

Manager::Reservation Manager::ReserveStartForSession(std::string_view session_in,
                                                     std::string_view kind, int64_t limit) {
  if (limit <= 0) return Reservation{[] {}, 0, true};
  const std::string session(base::TrimSpace(session_in));
  const std::string key = JobKey(session, kind);
  base::MutexLock lock(mu_);
  int64_t count = 0;
  for (const std::shared_ptr<Job>& job : table_.OfSession(session)) {
    if (job->Kind == kind && !job->Finished()) ++count;
  }
  count += table_.Reserved(key);
  if (count >= limit) return Reservation{[] {}, count, false};
  table_.Reserve(key);
  auto released = std::make_shared<std::atomic<bool>>(false);
  return Reservation{[this, key, released] {
                       if (released->exchange(true)) return;
                       base::MutexLock lock(mu_);
                       table_.Unreserve(key);
                     },
                     count, true};
}

std::string Manager::DrainCompletedNote() { return DrainCompletedNoteForSession(""); }

std::string Manager::DrainCompletedNoteForSession(std::string_view session) {
  base::MutexLock lock(mu_);
  return notes_.Drain(session);
}

// ---- artifacts -----------------------------------------------------------------------

void Manager::SetActiveSessionPath(std::string_view session_in, std::string_view path_in) {
  const std::string session(base::TrimSpace(session_in));
  const std::string path(base::TrimSpace(path_in));
  if (session.empty() || path.empty()) {
    SetActiveSession(session);
    return;
  }
  if (base::Result<void> valid = ValidateTrustedSessionPath(path); !valid) {
    {
      base::MutexLock lock(mu_);
      active_ = session;
      artifacts_.Forget(session);
    }
    Emit("Ignoring SetActiveSessionPath with invalid session path",
         fmt::format("session {}: {}", base::Quote(session), valid.error().Message()), "", true);
    return;
  }

  std::string current;
  const std::string target = ArtifactDir(path);
  bool adopting = false;
  bool was_loaded = false;
  {
    base::MutexLock lock(mu_);
    active_ = session;
    current = artifacts_.DirFor(session);
    if (!artifacts_.IsBound(session) && table_.HasUnscoped()) {
      current = artifacts_.FallbackDir("");
      adopting = true;
    }
    artifacts_.Bind(session, target);
    was_loaded = artifacts_.IsLoaded(session);
  }

  if (!current.empty() && !target.empty() && base::CleanPath(current) != base::CleanPath(target)) {
    std::vector<std::shared_ptr<Job>> candidates;
    {
      base::MutexLock lock(mu_);
      candidates = table_.KeyedTo(adopting ? "" : session);
    }
    base::Result<void> migrated = ArtifactStore::MigrateDir(std::move(candidates), current, target);
    if (adopting) {
      base::MutexLock lock(mu_);
      notes_.AdoptUnscoped(session);
      table_.AdoptUnscoped(session);
    }
    if (!migrated) RecordArtifactMigrationError(session, migrated.error());
  }
  if (!was_loaded) LoadSessionArtifacts(session, path, target);
}

void Manager::RecordArtifactMigrationError(const std::string& session, const base::Error& err) {
  bool emit = false;
  {
    base::MutexLock lock(mu_);
    for (const std::shared_ptr<Job>& job : table_.OfSession(session)) {
      base::MutexLock job_lock(job->mu_);
      if (job->artifact_err_.empty()) job->NoteArtifactErrLocked("migration: " + err.Message());
    }
    emit = active_.empty() || active_ == session;
  }
  if (emit) {
    Emit("Job artifact migration failed.", "job artifact migration failed: " + err.Message(), "",
         true);
  }
}

void Manager::LoadSessionArtifacts(const std::string& session, const std::string& transcript_path,
                                   const std::string& dir) {
  LoadedJobs loaded = ArtifactStore::LoadSessionJobs(
      session, transcript_path, dir, session_ownership_probe_, [this] { return NowMs(); });
  if (!loaded.Listed) {
    base::MutexLock lock(mu_);
    artifacts_.MarkLoaded(session);
    return;
  }
  if (!loaded.Problems.empty()) {
    std::string detail;
    for (size_t i = 0; i < loaded.Problems.size(); ++i) {
      if (i > 0) detail += "; ";
      detail += loaded.Problems[i];
    }
    Emit("Background job recovery did not complete.", detail, "", true);
  }
  base::MutexLock lock(mu_);
  for (std::shared_ptr<Job>& job : loaded.Jobs) table_.AddIfAbsent(session, std::move(job));
  table_.RaiseSeq(loaded.MaxSeq);
  if (!loaded.Incomplete) artifacts_.MarkLoaded(session);
}

// ---- session teardown ----------------------------------------------------------------

SessionTeardown Manager::BeginDestroySession(std::string_view session_in) {
  SessionTeardown teardown;
  const std::string session(base::TrimSpace(session_in));
  teardown.SessionId = session;
  if (session.empty()) return teardown;
  std::vector<base::CancelFunc> cancels;
  {
    base::MutexLock lock(mu_);
    teardowns_.Begin(session);
    notes_.DropSession(session);
    for (const std::shared_ptr<Job>& job : table_.OfSession(session)) {
      base::CancelFunc cancel;
      std::optional<SessionTeardown::Target> target = SessionTeardowns::Stop(*job, &cancel);
      if (cancel) cancels.push_back(std::move(cancel));
      if (target) teardown.Targets.push_back(std::move(*target));
    }
  }
  for (base::CancelFunc& cancel : cancels) cancel();
  return teardown;
}

std::vector<DoneSignal> Manager::DestroySession(std::string_view session) {
  return BeginDestroySession(session).DoneChannels();
}

TeardownResult Manager::WaitTeardown(const base::Context& ctx, const SessionTeardown& teardown,
                                     base::Duration grace) {
  TeardownResult result = SessionTeardowns::Wait(ctx, clock_, teardown.Targets, grace, nullptr);
  // Only a wait that ran out of grace is reported; one whose context ended
  // hands the list back quietly.
  if (result.HasTimedOut() && !ctx.Done()) {
    EmitTeardownTimeout("destroy session " + teardown.SessionId, result.TimedOut);
  }
  return result;
}

bool Manager::IsDestroying(std::string_view session) {
  base::MutexLock lock(mu_);
  return teardowns_.IsDestroying(std::string(base::TrimSpace(session)));
}

void Manager::FinishDestroySession(std::string_view session_in) {
  const std::string session(base::TrimSpace(session_in));
  if (session.empty()) return;
  base::MutexLock lock(mu_);
  teardowns_.Finish(session);
  artifacts_.Forget(session);
  table_.EraseSession(session);
}

void Manager::EmitTeardownTimeout(std::string_view phase, const std::vector<TeardownJob>& jobs) {
  if (jobs.empty()) return;
  Emit("Background job teardown timed out.", SessionTeardowns::TimeoutDetail(phase, jobs), "",
       true);
}

// ---- closing the manager ---------------------------------------------------------------

void Manager::ReleaseOwner() {
  std::call_once(owner_done_, [this] { ReleaseManagerOwner(owner_id_); });
}

void Manager::RemoveTempRoot() {
  std::string root;
  {
    base::MutexLock lock(mu_);
    root = artifacts_.TakeTempRootForRemoval();
  }
  if (root.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

std::vector<TeardownJob> Manager::CloseWithGrace(base::Duration grace) {
  cancel_();
  DoneSignal all_done(0);
  StartThread([this, all_done] {
    wg_.Wait();
    ReleaseOwner();
    all_done.Close();
  });

  std::vector<SessionTeardown::Target> targets;
  {
    base::MutexLock lock(mu_);
    for (const std::shared_ptr<Job>& job : table_.OfSession("")) {
      if (job->Finished()) continue;
      if (std::optional<SessionTeardown::Target> target = SessionTeardowns::Stop(*job, nullptr)) {
        targets.push_back(std::move(*target));
      }
    }
  }

  TeardownResult result =
      SessionTeardowns::Wait(base::Background(), clock_, targets, grace, &all_done);
  if (result.HasTimedOut()) {
    EmitTeardownTimeout("close", result.TimedOut);
    StartThread([this, all_done] {
      all_done.Recv();
      RemoveTempRoot();
    });
  } else {
    RemoveTempRoot();
  }
  return result.TimedOut;
}

void Manager::CloseAsync() {
  cancel_();
  StartThread([this] {
    wg_.Wait();
    ReleaseOwner();
    RemoveTempRoot();
  });
}

// ---- evidence hand-off ---------------------------------------------------------------

void PublishEvidence(const base::Context& ctx, const std::vector<evidence::Receipt>& receipts,
                     std::string_view workspace_root) {
  const std::weak_ptr<Job>* stored = ctx.Value(kJobKey);
  if (stored == nullptr || receipts.empty()) return;
  std::shared_ptr<Job> job = stored->lock();
  if (job == nullptr) return;
  base::MutexLock lock(job->mu_);
  if (job->evidence_.WorkspaceRoot.empty()) {
    job->evidence_.WorkspaceRoot = std::string(base::TrimSpace(workspace_root));
  }
  job->evidence_.Receipts.insert(job->evidence_.Receipts.end(), receipts.begin(), receipts.end());
}

std::vector<std::string> Manager::PendingEvidenceJobIdsForSession(std::string_view session) {
  std::vector<std::string> ids;
  base::MutexLock lock(mu_);
  for (const std::shared_ptr<Job>& job : table_.OfSession(session)) {
    if (!job->Finished()) continue;
    base::MutexLock job_lock(job->mu_);
    if (!job->evidence_committed_ && !job->evidence_.Receipts.empty()) ids.push_back(job->ID);
  }
  return ids;
}

std::optional<evidence::ChildEvidenceSummary> Manager::TryLeaseEvidenceForSession(
    std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr || !job->Finished()) return std::nullopt;
  base::MutexLock lock(job->mu_);
  if (job->evidence_committed_) return evidence::ChildEvidenceSummary{};
  return job->evidence_;
}

evidence::ChildEvidenceSummary Manager::LeaseEvidenceForSession(std::string_view session,
                                                                std::string_view id) {
  return TryLeaseEvidenceForSession(session, id).value_or(evidence::ChildEvidenceSummary{});
}

void Manager::CommitEvidenceForSession(std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr || !job->Finished()) return;
  base::MutexLock lock(job->mu_);
  if (job->evidence_committed_) return;
  const bool held = !job->evidence_.Receipts.empty();
  job->evidence_committed_ = true;
  job->evidence_ = {};
  if (!held) return;
  if (base::Result<void> written = artifacts_.WriteMeta(*job, job->status_); !written) {
    job->NoteArtifactErrLocked("evidence drain: " + written.error().Message());
  }
}

}  // namespace quillmar::jobs
