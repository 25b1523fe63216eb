#include "jobs/manager.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time_format.h"
#include "base/utf8.h"
#include "jobs/context_keys.h"
#include "jobs/owner_registry.h"
#include "nilutil/is_nil.h"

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
std::string NewManagerOwnerID() {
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
base::Error ValidatePathSegment(std::string_view value, std::string_view field) {
  if (field == "kind" && value.empty()) return base::Errorf("jobs: {} must not be empty", field);
  size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 32 || c == 127) {
      return base::Errorf("jobs: {} contains control character 0x{:02x} at index {}", field, c, i);
    }
    if (c == '/' || c == '\\') {
      return base::Errorf("jobs: {} contains path separator '{}' at index {}", field,
                          static_cast<char>(c), i);
    }
    ++i;
  }
  if (value == "." || value == "..") {
    return base::Errorf("jobs: {} is reserved ({})", field, base::Quote(value));
  }
  return {};
}

// 900 s -> "15m0s", 45 s -> "45s": rounded to whole seconds.
std::string WholeSeconds(base::Duration d) {
  return base::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

}  // namespace

// ---- Job -------------------------------------------------------------------------

std::string JobKey(std::string_view session, std::string_view id) {
  std::string key(base::TrimSpace(session));
  key.push_back('\0');
  key.append(base::TrimSpace(id));
  return key;
}

std::string AppendTail(std::string_view tail, std::string_view more, size_t max) {
  if (max == 0) return {};
  if (more.size() >= max) return std::string(more.substr(more.size() - max));
  std::string out;
  if (tail.size() + more.size() > max) {
    out.assign(tail.substr(tail.size() - (max - more.size())));
  } else {
    out.assign(tail);
  }
  out.append(more);
  return out;
}

std::string Job::SessionID() const {
  std::lock_guard lock(mu_);
  return session_id_;
}

Status Job::CurrentStatus() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Job::AppendOutputLocked(std::string_view bytes) {
  tail_ = AppendTail(tail_, bytes, kTailBytes);
  total_written_ += static_cast<int64_t>(bytes.size());
}

void Job::NoteArtifactErrLocked(std::string_view text) {
  if (base::TrimSpace(text).empty()) return;
  if (artifact_err_.empty()) {
    artifact_err_ = std::string(text);
  } else {
    artifact_err_ += "; ";
    artifact_err_ += text;
  }
  artifact_complete_ = false;
}

void Job::WriteLogLocked(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(artifact_file_.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The latest write problem replaces an earlier one.
      artifact_err_ = base::OsErrorFrom("write", artifact_path_).Message();
      return;
    }
    done += static_cast<size_t>(n);
  }
}

std::string Job::ReadSinceOffsetLocked() {
  if (!artifact_path_.empty()) return ReadArtifactSinceOffsetLocked();
  // The tail holds the last bytes of the output stream; offsets count the
  // whole stream, so reads go on delivering new bytes once the tail is full.
  // Bytes that dropped out of the tail before they were read are lost.
  const int64_t tail_start = total_written_ - static_cast<int64_t>(tail_.size());
  if (read_offset_ >= total_written_) return {};
  const int64_t from = std::max(read_offset_, tail_start);
  std::string out = tail_.substr(static_cast<size_t>(from - tail_start));
  // The final output arrived whole through the tail: it is delivered.
  if (result_end_ > 0 && !result_.empty() &&
      from <= result_end_ - static_cast<int64_t>(result_.size())) {
    result_read_ = true;
  }
  read_offset_ = total_written_;
  return out;
}

std::string Job::ReadAllLocked() {
  if (!result_.empty()) return result_;
  if (!artifact_path_.empty()) return ReadArtifactAllLocked();
  return tail_;
}

// ---- construction ------------------------------------------------------------------

Option WithStalledWarningAfter(base::Duration d) {
  return [d](Manager& m) {
    if (d > base::Duration::zero()) m.stalled_warning_ = d;
  };
}

Option WithSessionOwnershipProbe(std::function<bool(std::string_view)> probe) {
  return [probe = std::move(probe)](Manager& m) { m.session_ownership_probe_ = probe; };
}

Option WithJobStartObserver(std::function<void(DoneSignal)> observer) {
  return [observer = std::move(observer)](Manager& m) { m.on_job_start_ = observer; };
}

Manager::Manager(std::shared_ptr<event::Sink> sink, const base::Clock& clock)
    : sink_(nilutil::IsNil(sink) ? event::NoopSink() : std::move(sink)), clock_(clock) {}

std::shared_ptr<Manager> Manager::New(std::shared_ptr<event::Sink> sink,
                                      std::vector<Option> options, const base::Clock& clock) {
  std::shared_ptr<Manager> m(new Manager(std::move(sink), clock));
  std::tie(m->root_, m->cancel_) = base::WithCancel(base::Background());
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillmar-jobs-XXXXXX").string();
  if (!ec && ::mkdtemp(pattern.data()) != nullptr) m->temp_root_ = pattern;
  m->owner_id_ = NewManagerOwnerID();
  RegisterManagerOwner(m->owner_id_);
  for (Option& option : options) {
    if (option) option(*m);
  }
  return m;
}

Manager::~Manager() {
  if (cancel_) cancel_();
  std::vector<OwnedTask> tasks;
  {
    std::lock_guard lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (OwnedTask& t : tasks) {
    if (!t.thread.joinable()) continue;
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();  // the last reference went away on one of our own tasks
    } else {
      t.thread.join();
    }
  }
  ReleaseOwner();
  RemoveTempRoot();
}

void Manager::StartTask(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(tasks_mu_);
  // Join what has ended so that a long-lived manager keeps no dead threads.
  auto keep = std::partition(tasks_.begin(), tasks_.end(),
                             [](const OwnedTask& t) { return !t.finished->load(); });
  for (auto it = keep; it != tasks_.end(); ++it) it->thread.join();
  tasks_.erase(keep, tasks_.end());
  tasks_.push_back(OwnedTask{std::thread([fn = std::move(fn), finished] {
                               try {
                                 fn();
                               } catch (const std::exception& e) {
                                 base::LogError("jobs: task failed", {{"err", std::string(e.what())}});
                               }
                               finished->store(true);
                             }),
                             finished});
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
  std::lock_guard lock(mu_);
  active_ = std::string(base::TrimSpace(session));
}

void Manager::SetTaskRecorder(std::shared_ptr<TaskRecorder> recorder) {
  std::lock_guard lock(mu_);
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
  if (base::Error err = ValidatePathSegment(session, "parentSession")) {
    return StartInvalid(session, kind, std::move(label), err);
  }
  if (base::Error err = ValidatePathSegment(kind, "kind")) {
    return StartInvalid(session, kind, std::move(label), err);
  }

  std::shared_ptr<Job> job;
  base::Context job_ctx;
  {
    std::lock_guard lock(mu_);
    ++seq_;
    const std::string id = fmt::format("{}-{}", kind, seq_);
    auto [ctx, cancel] = base::WithCancel(root_);
    job_ctx = ctx;
    const int64_t now = NowMs();
    OpenedArtifact artifact = OpenArtifactLocked(session, id);
    job = std::make_shared<Job>(id, kind, label, session);
    std::lock_guard job_lock(job->mu_);
    job->status_ = std::string(kStatusRunning);
    job->started_at_ = now;
    job->activity_at_ = now;
    job->cancel_ = std::move(cancel);
    job->artifact_path_ = std::move(artifact.LogPath);
    job->artifact_meta_path_ = std::move(artifact.MetaPath);
    job->artifact_file_ = std::move(artifact.File);
    job->artifact_complete_ = artifact.Problem.empty();
    job->artifact_err_ = std::move(artifact.Problem);
    jobs_[JobKey(session, id)] = job;
    order_.push_back(JobKey(session, id));
  }
  {
    std::lock_guard job_lock(job->mu_);
    if (base::Error err = WriteJobMetaLocked(*job, kStatusRunning)) {
      job->artifact_complete_ = false;
      job->artifact_err_ = err.Message();
    }
  }
  if (on_job_start_) on_job_start_(job->done_);

  std::shared_ptr<TaskRecorder> recorder;
  bool emit = false;
  {
    std::lock_guard lock(mu_);
    emit = ShouldEmitLocked(session);
    recorder = task_recorder_;
  }
  if (emit) {
    Emit(label.empty() ? fmt::format("background {} started: {}", kind, job->ID)
                       : fmt::format("background {} started: {} ({})", kind, job->ID, label),
         "", "", false);
  }
  if (!nilutil::IsNil(recorder)) recorder->RecordStart(job->ID, kind, label);

  wg_.Add(1);
  if (stalled_warning_ > base::Duration::zero()) {
    wg_.Add(1);
    StartTask([this, job] { MonitorStall(job); });
  }
  base::Context run_ctx = base::WithValue(WithSession(job_ctx, session), kJobKey,
                                          std::weak_ptr<Job>(job));
  StartTask([this, job, run_ctx, fn = std::move(fn)] { RunJob(job, run_ctx, fn); });
  return job;
}

std::shared_ptr<Job> Manager::StartInvalid(std::string session, std::string kind,
                                           std::string label, const base::Error& err) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mu_);
    ++seq_;
    const std::string id = fmt::format("invalid-{}", seq_);
    const int64_t now = NowMs();
    job = std::make_shared<Job>(id, kind, label, session);
    std::lock_guard job_lock(job->mu_);
    job->status_ = std::string(kStatusFailed);
    job->started_at_ = now;
    job->activity_at_ = now;
    job->finished_at_ = now;
    job->run_returned_ = true;
    job->cancel_ = [] {};
    job->artifact_complete_ = false;
    job->artifact_err_ = err.Message();
    jobs_[JobKey(session, id)] = job;
    order_.push_back(JobKey(session, id));
  }
  job->done_.Close();
  RecordCompletion(session, job->ID, kind, label, std::string(kStatusFailed), err);
  return job;
}

// ---- running -------------------------------------------------------------------------

void Manager::RunJob(std::shared_ptr<Job> job, base::Context ctx, JobFunc fn) {
  auto writer = std::make_shared<JobWriter>(job, [this](Job& j, std::string_view data) {
    std::lock_guard lock(j.mu_);
    j.activity_at_ = NowMs();
    j.AppendOutputLocked(data);
    if (j.artifact_file_.valid()) j.WriteLogLocked(data);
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
    std::lock_guard lock(job->mu_);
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
    std::lock_guard lock(job->mu_);
    if (job->artifact_file_.valid()) {
      job->WriteLogLocked(outcome.Output);
    } else {
      job->result_ = outcome.Output;
    }
    job->AppendOutputLocked(outcome.Output);
    if (!job->result_.empty()) job->result_end_ = job->total_written_;
  }

  const std::string target_dir = ArtifactTargetDirForJob(*job);
  std::string session;
  {
    std::lock_guard lock(job->mu_);
    if (job->artifact_file_.valid()) {
      base::Result<void> closed = job->artifact_file_.Close(job->artifact_path_);
      if (!closed && job->artifact_err_.empty()) job->artifact_err_ = closed.error().Message();
    }
    if (!job->artifact_err_.empty()) job->artifact_complete_ = false;
    job->finished_at_ = finished;
    if (!target_dir.empty()) {
      if (base::Error err = MoveArtifactToDirLocked(*job, target_dir)) {
        job->NoteArtifactErrLocked("migration: " + err.Message());
      }
    }
    if (base::Error err = WriteJobMetaLocked(*job, status)) {
      job->NoteArtifactErrLocked("metadata: " + err.Message());
    }
    session = job->session_id_;
  }

  RecordCompletion(session, job->ID, job->Kind, job->Label, status, outcome.Err);

  {
    std::lock_guard lock(job->mu_);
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
    std::lock_guard lock(mu_);
    if (!session.empty() && destroying_.contains(session)) return;
    completed_.push_back(Note{session, fmt::format("{} — {}", name, status)});
    emit = ShouldEmitLocked(session);
    recorder = task_recorder_;
  }
  if (!nilutil::IsNil(recorder)) recorder->RecordDone(id, status, err);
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
    const size_t which = base::Select({base::OnRecv(job->done_, done_value),
                                       base::OnRecv(timer.C(), fired)});
    if (which == 0) break;
    std::unique_lock lock(job->mu_);
    if (job->run_returned_ || job->status_ != kStatusRunning) break;
    const base::Duration idle = std::chrono::milliseconds(NowMs() - job->activity_at_);
    if (idle >= threshold && !job->stalled_) {
      job->stalled_ = true;
      const std::string session = job->session_id_;
      lock.unlock();
      RecordStalled(*job, session);
      break;
    }
    lock.unlock();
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
    std::lock_guard lock(mu_);
    if (!session.empty() && destroying_.contains(session)) return;
    completed_.push_back(Note{
        session,
        fmt::format("{} is still running after {} with no visible output — a quiet "
                    "long-running job can look like this and is not necessarily stuck. If it "
                    "should have finished, inspect it with wait or bash_output, or stop it with "
                    "kill_shell. Tune or disable this check with "
                    "tools.background_jobs.stalled_warning_seconds in your config (0 disables).",
                    name, duration)});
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

std::shared_ptr<Job> Manager::GetLocked(std::string_view session_in, std::string_view id_in) const {
  const std::string_view session = base::TrimSpace(session_in);
  const std::string_view id = base::TrimSpace(id_in);
  if (!session.empty()) {
    auto it = jobs_.find(JobKey(session, id));
    return it != jobs_.end() ? it->second : nullptr;
  }
  for (const std::string& key : order_) {
    auto it = jobs_.find(key);
    if (it != jobs_.end() && it->second->ID == id) return it->second;
  }
  return nullptr;
}

std::shared_ptr<Job> Manager::Get(std::string_view session, std::string_view id) const {
  std::lock_guard lock(mu_);
  return GetLocked(session, id);
}

std::vector<std::shared_ptr<Job>> Manager::JobsOfSessionLocked(std::string_view session_in) const {
  const std::string_view session = base::TrimSpace(session_in);
  std::vector<std::shared_ptr<Job>> out;
  for (const std::string& key : order_) {
    auto it = jobs_.find(key);
    if (it == jobs_.end()) continue;
    if (!session.empty() && key.substr(0, key.find('\0')) != session) continue;
    out.push_back(it->second);
  }
  return out;
}

Manager::OutputRead Manager::Output(std::string_view id) { return OutputForSession("", id); }

Manager::OutputRead Manager::OutputForSession(std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr) return {};
  std::lock_guard lock(job->mu_);
  std::string out = job->ReadSinceOffsetLocked();
  if (out.empty() && job->status_ != kStatusRunning && !job->result_.empty() &&
      !job->result_read_) {
    out = job->result_;
    job->result_read_ = true;
  }
  if (!job->artifact_err_.empty()) {
    if (!out.empty()) out += "\n";
    out += "job artifact incomplete: " + job->artifact_err_;
  }
  return OutputRead{std::move(out), job->status_, true};
}

bool Manager::Kill(std::string_view id) { return KillForSession("", id); }

bool Manager::KillForSession(std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr) return false;
  base::CancelFunc cancel;
  {
    std::lock_guard lock(job->mu_);
    if (job->status_ != kStatusRunning) return false;
    job->status_ = std::string(kStatusKilled);
    cancel = job->cancel_;
  }
  if (cancel) cancel();
  return true;
}

Result Manager::ResultOf(Job& job) {
  std::lock_guard lock(job.mu_);
  Result r{job.ID, job.Kind, job.Label, job.status_, job.ReadAllLocked()};
  if (!job.artifact_err_.empty()) {
    if (!r.Output.empty()) r.Output += "\n";
    r.Output += "job artifact incomplete: " + job.artifact_err_;
  }
  return r;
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
    std::lock_guard lock(mu_);
    if (!ids.empty()) {
      for (const std::string& id : ids) {
        if (std::shared_ptr<Job> job = GetLocked(session, id)) picked.push_back(job);
      }
    } else {
      for (const std::shared_ptr<Job>& job : JobsOfSessionLocked(session)) {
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
    const size_t which =
        base::Select({base::OnRecv(job->done_, done_value), base::OnDone(ctx),
                      base::OnRecv(timer ? timer->C() : never, fired)});
    if (which != 0) break;
  }
  std::vector<Result> results;
  results.reserve(picked.size());
  for (const std::shared_ptr<Job>& job : picked) results.push_back(ResultOf(*job));
  return results;
}

std::vector<View> Manager::Running() { return RunningForSession(""); }

std::vector<View> Manager::RunningForSession(std::string_view session) {
  std::vector<View> views;
  std::lock_guard lock(mu_);
  for (const std::shared_ptr<Job>& job : JobsOfSessionLocked(session)) {
    if (job->Finished()) continue;
    std::lock_guard job_lock(job->mu_);
    views.push_back(View{job->ID, job->Kind, job->Label, std::string(kStatusRunning),
                         job->started_at_});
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
  std::lock_guard lock(mu_);
  int64_t count = 0;
  for (const std::shared_ptr<Job>& job : JobsOfSessionLocked(session)) {
    if (job->Kind == kind && !job->Finished()) ++count;
  }
  if (auto it = reservations_.find(key); it != reservations_.end()) count += it->second;
  if (count >= limit) return Reservation{[] {}, count, false};
  ++reservations_[key];
  auto released = std::make_shared<std::atomic<bool>>(false);
  return Reservation{[this, key, released] {
                       if (released->exchange(true)) return;
                       std::lock_guard lock(mu_);
                       auto it = reservations_.find(key);
                       if (it == reservations_.end()) return;
                       if (--it->second <= 0) reservations_.erase(it);
                     },
                     count, true};
}

std::string Manager::DrainCompletedNote() { return DrainCompletedNoteForSession(""); }

std::string Manager::DrainCompletedNoteForSession(std::string_view session_in) {
  const std::string_view session = base::TrimSpace(session_in);
  std::vector<std::string> texts;
  {
    std::lock_guard lock(mu_);
    std::vector<Note> kept;
    for (Note& note : completed_) {
      if (session.empty() || note.Session == session) {
        texts.push_back(std::move(note.Text));
      } else {
        kept.push_back(std::move(note));
      }
    }
    completed_.swap(kept);
  }
  if (texts.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += texts[i];
  }
  return "Background job updates since your last message: " + joined +
         ". Read their output with bash_output or wait if you still need it.";
}

base::Result<std::string> EncodeView(const View& view) {
  base::JsonWriter w;
  w.BeginObject();
  w.Field("id", view.ID);
  w.Field("kind", view.Kind);
  w.Field("label", view.Label);
  w.Field("status", view.Status);
  w.Field("startedAt", view.StartedAt);
  w.EndObject();
  return w.Finish();
}

std::vector<DoneSignal> SessionTeardown::DoneChannels() const {
  std::vector<DoneSignal> out;
  out.reserve(Targets.size());
  for (const Target& t : Targets) out.push_back(t.Done);
  return out;
}

}  // namespace quillmar::jobs
