// Ending background jobs: the sessions being destroyed, the stopping of a
// job for a teardown or the manager's close, and the bounded wait for the
// jobs stopped.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "jobs/job.h"
#include "jobs/records.h"

namespace quillmar::jobs {

// The set of sessions being destroyed is not synchronised: the Manager's
// mutex guards it. The static steps need no manager mutex.
class SessionTeardowns {
 public:
  void Begin(const std::string& session) { destroying_.insert(session); }
  bool IsDestroying(const std::string& session) const { return destroying_.contains(session); }
  void Finish(const std::string& session) { destroying_.erase(session); }

  // Marks a running job killed and hands out its cancel (when cancel is
  // given), for the caller to call with no mutex held; a running or already
  // killed job is a target, any other none. Takes the job's mutex.
  static std::optional<SessionTeardown::Target> Stop(Job& job, base::CancelFunc* cancel);

  // Waits for every target (or for all_done, when given) until ctx ends or
  // grace passes (negative: no limit); returns the targets still running,
  // each with how long the wait lasted. A context that ended first gives the
  // same list; the caller tells the two apart by its context.
  static TeardownResult Wait(const base::Context& ctx, const base::Clock& clock,
                             const std::vector<SessionTeardown::Target>& targets,
                             base::Duration grace, const DoneSignal* all_done);

  // The notice detail that names the jobs a teardown gave up on.
  static std::string TimeoutDetail(std::string_view phase, const std::vector<TeardownJob>& jobs);

 private:
  std::set<std::string> destroying_;
};

}  // namespace quillmar::jobs
