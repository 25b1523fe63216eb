#include "jobs/teardown.h"

#include <fmt/format.h>

#include "base/channel.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/time_format.h"
#include "base/timer.h"

namespace quillmar::jobs {
namespace {

// Rounded to the millisecond and always in seconds below a minute: "0.02s",
// "15s", "15.002s", "1m0.5s". The general duration format switches to "ms"
// below a second, which readers of the notice would have to special-case.
std::string WaitedText(base::Duration d) {
  const auto ms = std::chrono::round<std::chrono::milliseconds>(d);
  if (ms >= std::chrono::seconds(1) || ms <= std::chrono::milliseconds::zero()) {
    return base::FormatDuration(ms);
  }
  std::string fraction = fmt::format("{:03}", ms.count());
  while (fraction.ends_with('0')) fraction.pop_back();
  return "0." + fraction + "s";
}

}  // namespace

std::optional<SessionTeardown::Target> SessionTeardowns::Stop(Job& job, base::CancelFunc* cancel) {
  base::MutexLock job_lock(job.mu_);
  if (job.status_ == kStatusRunning) {
    job.status_ = std::string(kStatusKilled);
    if (cancel != nullptr) *cancel = job.cancel_;
  } else if (job.status_ != kStatusKilled) {
    return std::nullopt;
  }
  return SessionTeardown::Target{TeardownJob{job.ID, job.Kind, job.Label}, job.done_};
}

TeardownResult SessionTeardowns::Wait(const base::Context& ctx, const base::Clock& clock,
                                      const std::vector<SessionTeardown::Target>& targets,
                                      base::Duration grace, const DoneSignal* all_done) {
  const base::MonoTime start = clock.Monotonic();
  std::optional<base::Timer> timer;
  if (grace >= base::Duration::zero()) timer.emplace(clock, grace);
  const base::Channel<base::WallTime> never(0);
  const base::Channel<base::WallTime>& timer_c = timer ? timer->C() : never;

  bool finished = false;
  if (all_done != nullptr) {
    std::optional<bool> done_value;
    std::optional<base::WallTime> fired;
    const size_t which = base::Select(
        {base::OnRecv(*all_done, done_value), base::OnDone(ctx), base::OnRecv(timer_c, fired)});
    finished = which == 0;
  } else {
    finished = true;
    for (const SessionTeardown::Target& target : targets) {
      std::optional<bool> done_value;
      std::optional<base::WallTime> fired;
      const size_t which = base::Select(
          {base::OnRecv(target.Done, done_value), base::OnDone(ctx), base::OnRecv(timer_c, fired)});
      if (which == 0) continue;
      finished = false;
      break;
    }
  }
  TeardownResult result;
  if (finished) return result;
  const base::Duration waited = clock.Monotonic() - start;
  for (const SessionTeardown::Target& target : targets) {
    if (target.Done.Closed()) continue;
    TeardownJob job = target.Job;
    job.Waited = waited;
    result.TimedOut.push_back(std::move(job));
  }
  return result;
}

std::string SessionTeardowns::TimeoutDetail(std::string_view phase,
                                            const std::vector<TeardownJob>& jobs) {
  std::string detail =
      fmt::format("background job teardown timed out during {}", base::TrimSpace(phase));
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TeardownJob& job = jobs[i];
    detail += i == 0 ? ": " : "; ";
    detail += fmt::format("{} kind={}", job.ID, job.Kind);
    if (!base::TrimSpace(job.Label).empty()) detail += " label=" + base::Quote(job.Label);
    if (job.Waited > base::Duration::zero()) detail += " waited=" + WaitedText(job.Waited);
  }
  return detail;
}

}  // namespace quillmar::jobs
