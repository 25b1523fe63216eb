// Ending background jobs (a session's teardown, the manager's close) and
// handing a background task's evidence on to its parent session.
#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "base/time_format.h"
#include "jobs/artifact_meta.h"
#include "jobs/context_keys.h"
#include "jobs/manager.h"
#include "jobs/owner_registry.h"

namespace quillmar::jobs {
namespace {

// Rounded to the millisecond: "15s", "15.002s", "1m0.5s".
std::string WaitedText(base::Duration d) {
  return base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(d));
}

}  // namespace

// ---- session teardown -------------------------------------------------------------

SessionTeardown Manager::BeginDestroySession(std::string_view session_in) {
  SessionTeardown teardown;
  const std::string session(base::TrimSpace(session_in));
  teardown.SessionID = session;
  if (session.empty()) return teardown;
  std::vector<base::CancelFunc> cancels;
  {
    std::lock_guard lock(mu_);
    destroying_.insert(session);
    std::erase_if(completed_, [&](const Note& n) { return n.Session == session; });
    for (const std::shared_ptr<Job>& job : JobsOfSessionLocked(session)) {
      std::lock_guard job_lock(job->mu_);
      if (job->status_ == kStatusRunning) {
        job->status_ = std::string(kStatusKilled);
        if (job->cancel_) cancels.push_back(job->cancel_);
      } else if (job->status_ != kStatusKilled) {
        continue;
      }
      teardown.Targets.push_back({TeardownJob{job->ID, job->Kind, job->Label}, job->done_});
    }
  }
  for (base::CancelFunc& cancel : cancels) cancel();
  return teardown;
}

std::vector<DoneSignal> Manager::DestroySession(std::string_view session) {
  return BeginDestroySession(session).DoneChannels();
}

TeardownResult Manager::WaitTargets(const base::Context& ctx,
                                    const std::vector<SessionTeardown::Target>& targets,
                                    base::Duration grace, const DoneSignal* all_done) {
  const base::MonoTime start = clock_.Monotonic();
  std::optional<base::Timer> timer;
  if (grace >= base::Duration::zero()) timer.emplace(clock_, grace);
  const base::Channel<base::WallTime> never(0);
  const base::Channel<base::WallTime>& timer_c = timer ? timer->C() : never;

  bool finished = false;
  if (all_done != nullptr) {
    std::optional<bool> done_value;
    std::optional<base::WallTime> fired;
    const size_t which = base::Select({base::OnRecv(*all_done, done_value),
                                       base::OnDone(ctx), base::OnRecv(timer_c, fired)});
    finished = which == 0;
  } else {
    finished = true;
    for (const SessionTeardown::Target& target : targets) {
      std::optional<bool> done_value;
      std::optional<base::WallTime> fired;
      const size_t which = base::Select({base::OnRecv(target.Done, done_value),
                                         base::OnDone(ctx), base::OnRecv(timer_c, fired)});
      if (which == 0) continue;
      finished = false;
      break;
    }
  }
  TeardownResult result;
  if (finished) return result;
  const base::Duration waited = clock_.Monotonic() - start;
  // A context that ended first gives the same list; the caller tells the
  // two apart by its context.
  for (const SessionTeardown::Target& target : targets) {
    if (target.Done.Closed()) continue;
    TeardownJob job = target.Job;
    job.Waited = waited;
    result.TimedOut.push_back(std::move(job));
  }
  return result;
}

TeardownResult Manager::WaitTeardown(const base::Context& ctx, const SessionTeardown& teardown,
                                     base::Duration grace) {
  TeardownResult result = WaitTargets(ctx, teardown.Targets, grace, nullptr);
  // Only a wait that ran out of grace is reported; one whose context ended
  // hands the list back quietly.
  if (result.HasTimedOut() && !ctx.Done()) {
    EmitTeardownTimeout("destroy session " + teardown.SessionID, result.TimedOut);
  }
  return result;
}

bool Manager::IsDestroying(std::string_view session) {
  std::lock_guard lock(mu_);
  return destroying_.contains(std::string(base::TrimSpace(session)));
}

void Manager::FinishDestroySession(std::string_view session_in) {
  const std::string session(base::TrimSpace(session_in));
  if (session.empty()) return;
  std::lock_guard lock(mu_);
  destroying_.erase(session);
  artifact_dirs_.erase(session);
  loaded_.erase(session);
  std::erase_if(jobs_, [&](const auto& entry) {
    return entry.first.substr(0, entry.first.find('\0')) == session;
  });
  std::erase_if(order_, [&](const std::string& key) { return !jobs_.contains(key); });
}

void Manager::EmitTeardownTimeout(std::string_view phase, const std::vector<TeardownJob>& jobs) {
  if (jobs.empty()) return;
  std::string detail =
      fmt::format("background job teardown timed out during {}", base::TrimSpace(phase));
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TeardownJob& job = jobs[i];
    detail += i == 0 ? ": " : "; ";
    detail += fmt::format("{} kind={}", job.ID, job.Kind);
    if (!base::TrimSpace(job.Label).empty()) detail += " label=" + base::Quote(job.Label);
    if (job.Waited > base::Duration::zero()) detail += " waited=" + WaitedText(job.Waited);
  }
  Emit("Background job teardown timed out.", detail, "", true);
}

// ---- closing the manager ------------------------------------------------------------

void Manager::ReleaseOwner() {
  std::call_once(owner_done_, [this] { ReleaseManagerOwner(owner_id_); });
}

void Manager::RemoveTempRoot() {
  std::string root;
  {
    std::lock_guard lock(mu_);
    if (temp_root_removed_ || temp_root_.empty()) return;
    temp_root_removed_ = true;
    root = temp_root_;
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

std::vector<TeardownJob> Manager::CloseWithGrace(base::Duration grace) {
  cancel_();
  DoneSignal all_done(0);
  StartTask([this, all_done] {
    wg_.Wait();
    ReleaseOwner();
    all_done.Close();
  });

  std::vector<SessionTeardown::Target> targets;
  {
    std::lock_guard lock(mu_);
    for (const std::string& key : order_) {
      auto it = jobs_.find(key);
      if (it == jobs_.end() || it->second->Finished()) continue;
      const std::shared_ptr<Job>& job = it->second;
      std::lock_guard job_lock(job->mu_);
      if (job->status_ == kStatusRunning) {
        job->status_ = std::string(kStatusKilled);
      } else if (job->status_ != kStatusKilled) {
        continue;
      }
      targets.push_back({TeardownJob{job->ID, job->Kind, job->Label}, job->done_});
    }
  }

  TeardownResult result = WaitTargets(base::Background(), targets, grace, &all_done);
  if (result.HasTimedOut()) {
    EmitTeardownTimeout("close", result.TimedOut);
    StartTask([this, all_done] {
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
  StartTask([this] {
    wg_.Wait();
    ReleaseOwner();
    RemoveTempRoot();
  });
}

// ---- evidence hand-off ----------------------------------------------------------------

void PublishEvidence(const base::Context& ctx, const std::vector<evidence::Receipt>& receipts,
                     std::string_view workspace_root) {
  const std::weak_ptr<Job>* stored = ctx.Value(kJobKey);
  if (stored == nullptr || receipts.empty()) return;
  std::shared_ptr<Job> job = stored->lock();
  if (job == nullptr) return;
  std::lock_guard lock(job->mu_);
  if (job->evidence_.WorkspaceRoot.empty()) {
    job->evidence_.WorkspaceRoot = std::string(base::TrimSpace(workspace_root));
  }
  job->evidence_.Receipts.insert(job->evidence_.Receipts.end(), receipts.begin(), receipts.end());
}

std::vector<std::string> Manager::PendingEvidenceJobIDsForSession(std::string_view session) {
  std::vector<std::string> ids;
  std::lock_guard lock(mu_);
  for (const std::shared_ptr<Job>& job : JobsOfSessionLocked(session)) {
    if (!job->Finished()) continue;
    std::lock_guard job_lock(job->mu_);
    if (!job->evidence_committed_ && !job->evidence_.Receipts.empty()) ids.push_back(job->ID);
  }
  return ids;
}

std::pair<evidence::ChildEvidenceSummary, bool> Manager::TryLeaseEvidenceForSession(
    std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr || !job->Finished()) return {{}, false};
  std::lock_guard lock(job->mu_);
  if (job->evidence_committed_) return {{}, true};
  return {job->evidence_, true};
}

evidence::ChildEvidenceSummary Manager::LeaseEvidenceForSession(std::string_view session,
                                                                std::string_view id) {
  return TryLeaseEvidenceForSession(session, id).first;
}

void Manager::CommitEvidenceForSession(std::string_view session, std::string_view id) {
  std::shared_ptr<Job> job = Get(session, id);
  if (job == nullptr || !job->Finished()) return;
  std::lock_guard lock(job->mu_);
  if (job->evidence_committed_) return;
  const bool held = !job->evidence_.Receipts.empty();
  job->evidence_committed_ = true;
  job->evidence_ = {};
  if (!held) return;
  if (base::Error err = WriteJobMetaLocked(*job, job->status_)) {
    job->NoteArtifactErrLocked("evidence drain: " + err.Message());
  }
}

}  // namespace quillmar::jobs
