#include "tool/builtin/bgjobs.h"

#include <re2/re2.h>

#include <memory>
#include <vector>

#include "base/text.h"
#include "evidence/context_values.h"
#include "evidence/ledger.h"
#include "jobs/manager.h"
#include "planmode/policy.h"
#include "tool/call_arguments.h"

namespace quillmar::tool::builtin {
namespace {

const base::Error kErrNoManager = base::New("background jobs are not available in this context");

// The session whose jobs the call may see. A job lookup without a session
// would reach every session's jobs, so a call that carries none is refused.
base::Result<std::string> CallSession(const base::Context& ctx) {
  std::string session = jobs::SessionFromContext(ctx);
  if (session.empty()) {
    return base::Failf(
        "background jobs are not available in this context: the call carries no session");
  }
  return session;
}

struct JobAccess {
  std::shared_ptr<jobs::Manager> Manager;
  std::string Session;
};

base::Result<JobAccess> Access(const base::Context& ctx) {
  std::shared_ptr<jobs::Manager> manager = jobs::FromContext(ctx);
  if (!manager) return base::Fail(kErrNoManager);
  base::Result<std::string> session = CallSession(ctx);
  if (!session) return base::Fail(session.error());
  return JobAccess{std::move(manager), *std::move(session)};
}

base::Error InvalidArgs(const base::Error& cause) { return base::Wrap(cause, "invalid args"); }

bool IsBlank(std::string_view text) { return base::TrimSpace(text).empty(); }

// Hands a finished job's receipts to the session's ledger, once per job;
// nothing in plan mode or without a ledger.
void CollectBackgroundEvidence(const base::Context& ctx, jobs::Manager& manager,
                               std::string_view session, std::string_view id) {
  if (planmode::Active(ctx)) return;
  std::shared_ptr<evidence::Ledger> ledger = evidence::FromContext(ctx);
  if (!ledger) return;
  std::optional<evidence::ChildEvidenceSummary> summary =
      manager.TryLeaseEvidenceForSession(session, id);
  if (!summary) return;
  if (ledger->NoteBackgroundLease(session, id)) ledger->MergeChild(*summary);
  manager.CommitEvidenceForSession(session, id);
}

}  // namespace

namespace detail {

base::Result<std::string> FilterLines(std::string_view text, std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) return base::Failf("{}", re.error());
  std::string out;
  bool first = true;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (RE2::PartialMatch(line, re)) {
      if (!first) out += '\n';
      out.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace detail

// ---- bash_output ---------------------------------------------------------------

std::string BashOutput::Description() const {
  return "Read new output from a background job started with bash(run_in_background=true) or "
         "task(run_in_background=true). Returns the output produced since the last bash_output "
         "call for that job, plus its status (running/done/failed/killed). Does not block.";
}

std::string BashOutput::Schema() const {
  return R"({"type":"object","properties":{"job_id":{"type":"string","description":"The background job id (e.g. \"bash-1\") returned when it was started."},"filter":{"type":"string","description":"Optional regular expression; only matching lines of the new output are returned."}},"required":["job_id"]})";
}

bool BashOutput::ProviderVisible(const base::Context& ctx) const {
  return jobs::FromContext(ctx) != nullptr;
}

base::Result<std::string> BashOutput::Execute(const base::Context& ctx,
                                              std::string_view args) const {
  std::string job_id;
  std::string filter;
  if (base::Result<void> read = ReadCallArgs(args, "bashOutputArgs",
                                             [&](base::JsonObjectReader& r) {
                                               r.Str("job_id", job_id);
                                               r.Str("filter", filter);
                                             });
      !read) {
    return base::Fail(InvalidArgs(read.error()));
  }
  if (job_id.empty()) return base::Failf("job_id is required");
  base::Result<JobAccess> access = Access(ctx);
  if (!access) return base::Fail(access.error());

  jobs::Manager::OutputRead read = access->Manager->OutputForSession(access->Session, job_id);
  if (!read.Found) return base::Failf("no background job {}", base::Quote(job_id));
  if (read.Status != jobs::kStatusRunning) {
    CollectBackgroundEvidence(ctx, *access->Manager, access->Session, job_id);
  }
  std::string output = std::move(read.Output);
  if (!filter.empty() && !output.empty()) {
    base::Result<std::string> kept = detail::FilterLines(output, filter);
    if (!kept) {
      // The read already moved the job's position past this output; an
      // invalid pattern must not make it vanish, so it comes back unfiltered.
      std::string text = "[" + job_id + "] " + read.Status;
      text += IsBlank(output) ? "\n(no new output)" : "\n" + output;
      return base::Fail(tool::FailedWithOutput(base::Wrap(kept.error(), "invalid filter regexp"),
                                               std::move(text)));
    }
    output = *std::move(kept);
  }
  std::string text = "[" + job_id + "] " + read.Status;
  text += IsBlank(output) ? "\n(no new output)" : "\n" + output;
  return text;
}

// ---- kill_shell ----------------------------------------------------------------

std::string KillShell::Description() const {
  return "Terminate a running background job (bash or task) started with run_in_background. A "
         "no-op if the job has already finished or the id is unknown.";
}

std::string KillShell::Schema() const {
  return R"({"type":"object","properties":{"job_id":{"type":"string","description":"The background job id to terminate (e.g. \"bash-1\")."}},"required":["job_id"]})";
}

bool KillShell::ProviderVisible(const base::Context& ctx) const {
  return jobs::FromContext(ctx) != nullptr;
}

base::Result<std::string> KillShell::Execute(const base::Context& ctx,
                                             std::string_view args) const {
  std::string job_id;
  if (base::Result<void> read = ReadCallArgs(
          args, "killShellArgs", [&](base::JsonObjectReader& r) { r.Str("job_id", job_id); });
      !read) {
    return base::Fail(InvalidArgs(read.error()));
  }
  if (job_id.empty()) return base::Failf("job_id is required");
  base::Result<JobAccess> access = Access(ctx);
  if (!access) return base::Fail(access.error());
  if (access->Manager->KillForSession(access->Session, job_id)) {
    return "Killed background job " + base::Quote(job_id) + ".";
  }
  return "Background job " + base::Quote(job_id) +
         " was not running (already finished or unknown).";
}

// ---- wait ----------------------------------------------------------------------

std::string WaitJob::Description() const {
  return "Block until background jobs finish, then return each job's status and final "
         "output/answer. Use to collect the result of a task(run_in_background) or "
         "bash(run_in_background) before continuing. Omit job_ids to wait for every running job.";
}

std::string WaitJob::Schema() const {
  return R"({"type":"object","properties":{"job_ids":{"type":"array","items":{"type":"string"},"description":"Background job ids to wait for. Omit to wait for every currently-running job."},"timeout_seconds":{"type":"integer","minimum":1,"description":"Optional maximum seconds to block before returning current progress. Omit to wait until the jobs finish."}}})";
}

bool WaitJob::ProviderVisible(const base::Context& ctx) const {
  return jobs::FromContext(ctx) != nullptr;
}

base::Result<std::string> WaitJob::Execute(const base::Context& ctx, std::string_view args) const {
  std::vector<std::string> ids;
  int64_t timeout_seconds = 0;
  if (!args.empty()) {
    if (base::Result<void> read = ReadCallArgs(args, "waitArgs",
                                               [&](base::JsonObjectReader& r) {
                                                 r.Strings("job_ids", ids);
                                                 r.Int("timeout_seconds", timeout_seconds);
                                               });
        !read) {
      return base::Fail(InvalidArgs(read.error()));
    }
  }
  base::Result<JobAccess> access = Access(ctx);
  if (!access) return base::Fail(access.error());
  std::vector<jobs::Result> results =
      access->Manager->WaitForSession(ctx, access->Session, ids, timeout_seconds);
  if (results.empty()) return "No background jobs to wait for.";
  std::string text;
  for (const jobs::Result& result : results) {
    if (result.Status != jobs::kStatusRunning) {
      CollectBackgroundEvidence(ctx, *access->Manager, access->Session, result.ID);
    }
    if (!text.empty()) text += "\n\n";
    std::string name = result.Label.empty() ? result.ID : result.ID + " (" + result.Label + ")";
    text += "[" + name + "] " + result.Status;
    if (!IsBlank(result.Output)) text += "\n" + result.Output;
  }
  return text;
}

}  // namespace quillmar::tool::builtin
