#include "tool/builtin/bash.h"

#include <fmt/format.h>

#include <chrono>
#include <map>

#include "base/path.h"
#include "base/text.h"
#include "jobs/manager.h"
#include "proc/run.h"
#include "proc/tree.h"
#include "proc/tree_root.h"
#include "sandbox/confinement.h"
#include "sandbox/escape.h"
#include "sandbox/write_path.h"
#include "secrets/credential_env.h"
#include "sessiontemp/manager.h"
#include "shellrun/descriptor.h"
#include "shellrun/runner.h"
#include "shells/resolve.h"
#include "tool/builtin/bash_internal.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kBackgroundWaitDelay = 5s;

constexpr std::string_view kSessionEscapeReason =
    "The OS sandbox could not start this command. Run it unconfined one time? This bypasses OS "
    "isolation for this command only.";
constexpr std::string_view kOneTimeEscapeReason =
    "This system does not provide an OS-level Bash sandbox for this command. Run it unconfined "
    "one time? This bypasses OS isolation for this command only.";
constexpr std::string_view kSandboxWriteHint =
    "The OS sandbox blocked a write outside the approved writable roots. Retry the same command "
    "with structured additional_write_dirs naming the exact directories (no globs), plus a "
    "justification. Example: {\"command\":\"mkdir -p ~/.local/bin && cp tool "
    "~/.local/bin/tool\",\"additional_write_dirs\":[\"~/.local\"],\"justification\":\"install the "
    "user-requested local command\"}. Do not retry unconfined and do not omit the directories.";
constexpr std::string_view kWindowsPowerShellChaining =
    "this shell is Windows PowerShell, which does not parse '&&' or '||'. Sequence with ';' (both "
    "run regardless of the first's result), use 'if ($?) { ... }' for conditional chaining, or "
    "issue the commands as separate calls";

int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

bool IsBlank(std::string_view text) { return base::TrimSpace(text).empty(); }

// Appends a note after a blank line, or makes it the whole text.
void AppendNote(std::string& text, std::string_view note) {
  if (note.empty()) return;
  if (IsBlank(text)) {
    text = std::string(note);
  } else {
    text += "\n\n";
    text += note;
  }
}

// A prepared launch and the session temporary directory's lease it holds.
struct Launch {
  std::vector<std::string> Argv;
  bool Confined = false;
  std::string SessionTemp;
  std::vector<std::string> EnvOverrides;
  std::shared_ptr<sessiontemp::Lease> Lease;
  // The confined command's record, finished once its process has ended.
  std::string GitRecord;
};

// The lease goes back when the call ends, unless a background job took it.
class LeaseGuard {
 public:
  explicit LeaseGuard(std::shared_ptr<sessiontemp::Lease> lease) : lease_(std::move(lease)) {}
  ~LeaseGuard() {
    if (lease_) lease_->Release();
  }
  LeaseGuard(const LeaseGuard&) = delete;
  LeaseGuard& operator=(const LeaseGuard&) = delete;
  std::shared_ptr<sessiontemp::Lease> Take() { return std::move(lease_); }

 private:
  std::shared_ptr<sessiontemp::Lease> lease_;
};

bool IsPowerShell(const shells::Shell& shell) {
  return shell.Kind == shells::ShellKind::kPowerShell;
}

// Whether the tree is killed when the shell ends normally.
bool ReapsAfterRun(const base::Context& ctx, const shells::Shell& shell, std::string_view command,
                   bool preserve) {
  if (ctx.Done()) return true;
  if (preserve) return false;
  if (IsPowerShell(shell)) return true;
  return !detail::HasExplicitBackgroundKeepalive(command);
}

bool TrackedRun(const shells::Shell& shell, std::string_view command, bool preserve,
                bool confined) {
  if (preserve || confined) return false;
  return IsPowerShell(shell) || !detail::HasExplicitBackgroundKeepalive(command);
}

void Reap(const std::shared_ptr<proc::TrackedCommand>& tracked,
          const std::shared_ptr<proc::Command>& cmd) {
  if (tracked) {
    tracked->Kill();
  } else if (cmd) {
    proc::KillTree(*cmd);
  }
}

std::string MutationRiskOf(std::string_view state, std::string_view phase) {
  if (state == "failed") {
    return phase == "launch" || phase == "preflight" ? "not_started" : "may_be_partial";
  }
  if (state == "not_run") return "not_started";
  if (state == "cancelled" || state == "timed_out") return "may_be_partial";
  if (state == "completed") return "may_have_completed";
  return "unknown";
}

// The record of a command a client terminal ran.
void ApplyTerminalResult(ShellExecution& record, const base::Error& err) {
  if (!err) {
    record.State = "completed";
    record.ExitCode = 0;
    record.MutationRisk = "may_have_completed";
    return;
  }
  record.MutationRisk = "may_be_partial";
  if (base::Is(err, base::kErrCanceled)) {
    record.State = "cancelled";
    record.FailurePhase = "cancellation";
  } else if (base::As<TerminalTimeoutError>(err) != nullptr ||
             base::Is(err, base::kErrDeadlineExceeded)) {
    record.State = "timed_out";
    record.FailurePhase = "timeout";
  } else {
    record.State = "failed";
    record.FailurePhase = "execution";
    if (const auto* exit = base::As<TerminalExitError>(err)) record.ExitCode = exit->Code();
  }
}

}  // namespace

// ---- the record of a failed call -------------------------------------------------

namespace {

class ExecutionKeepingError : public base::ErrorBase {
 public:
  ExecutionKeepingError(base::Error cause, ShellExecution execution)
      : cause_{std::move(cause)}, execution_(std::move(execution)) {}
  std::string Message() const override { return cause_[0].Message(); }
  std::span<const base::Error> Unwrap() const override { return {cause_, 1}; }
  const ShellExecution& Execution() const { return execution_; }

 private:
  base::Error cause_[1];
  ShellExecution execution_;
};

base::Error FailedCall(const base::Error& cause, std::string output, ShellExecution execution) {
  return base::Make<ExecutionKeepingError>(FailedWithOutput(cause, std::move(output)),
                                           std::move(execution));
}

}  // namespace

std::optional<ShellExecution> ExecutionOf(const base::Error& err) {
  const auto* kept = base::As<ExecutionKeepingError>(err);
  if (kept == nullptr) return std::nullopt;
  return kept->Execution();
}

// ---- the contract ----------------------------------------------------------------

Bash::Bash(BashSetup setup) : setup_(std::move(setup)) {
  if (!setup_.Launcher) setup_.Launcher = sandbox::Command;
}

shells::Shell Bash::Resolved() const {
  if (!setup_.Shell.Path.empty()) return setup_.Shell;
  if (!setup_.Sandbox.Shell.Path.empty()) return setup_.Sandbox.Shell;
  return shells::ResolveShell("", "", nullptr);
}

std::string Bash::Description() const {
  constexpr std::string_view kTail =
      "Use for builds, tests, git, package managers, etc. To search/read/list/edit/move files, "
      "prefer the dedicated tools (grep, read_file, ls, glob, edit_file, move_file) over shell "
      "grep/cat/ls/find/sed/mv/Move-Item — they behave identically on every OS. For symbol search "
      "or architecture questions, prefer LSP/read tools and targeted grep before shell commands.";
  shells::Shell shell = Resolved();
  if (!IsPowerShell(shell)) {
    return "Execute a command in the shell and return combined stdout/stderr. To write outside the "
           "workspace, pass additional_write_dirs with the smallest concrete directories (no "
           "globs; absolute, workspace-relative, ~, or ${HOME}) and a justification. The host will "
           "not infer write paths from the command text. " +
           std::string(kTail);
  }
  const bool chains = shell.SupportsChaining();
  return fmt::format(
      "Execute a command in the shell and return combined stdout/stderr. NOTE: bash is not "
      "available on this host — commands run under {}, so write PowerShell, not bash:\n"
      "  - chaining: {}\n"
      "  - redirect/vars: $null not /dev/null; $env:VAR not $VAR; '2>$null' drops stderr.\n"
      "  - file ops: Get-ChildItem (ls), Get-Content (cat), Remove-Item -Recurse -Force (rm -rf), "
      "Copy-Item (cp), Select-String (grep).\n"
      "  - no head/tail/which/touch: use Select-Object -First/-Last N, (Get-Command x).Source, "
      "New-Item.\n"
      "  - multi-line text to a native exe (e.g. git commit -m): use a single-quoted here-string "
      "@'...'@ (closing '@ at column 0). {}",
      chains ? "PowerShell 7 (pwsh)" : "Windows PowerShell",
      chains ? "'&&' and '||' are parsed for conditional chaining; ';' runs both regardless."
             : "';' runs both regardless; 'if ($?) { ... }' is conditional. '&&' and '||' are NOT "
               "parsed.",
      kTail);
}

std::string Bash::Schema() const {
  return R"({"type":"object","properties":{"command":{"type":"string","description":"Shell command to execute"},"run_in_background":{"type":"boolean","description":"Run detached: returns a job id immediately and keeps running across turns (no foreground timeout). Read new output with bash_output, wait with wait, stop it with kill_shell. Use for long-running commands like servers, watchers, or builds you don't need to block on."},"preserve_background_processes":{"type":"boolean","description":"After the shell command exits normally, keep any process-group members it intentionally left behind. Use only for deliberate daemonization, browser/GUI/session launchers such as playwright-cli open, or nohup/disown/setsid; cancellation and timeouts still kill the process group."},"additional_write_dirs":{"type":"array","items":{"type":"string"},"description":"Directories this command must write outside the workspace. Directories only, no globs. Accepts absolute paths, workspace-relative paths, ~, and ${HOME}. Request the smallest set needed; the host will not infer paths from the command text."},"justification":{"type":"string","description":"Required when additional_write_dirs is non-empty. Explain why those directories must be writable."}},"required":["command"]})";
}

tool::SnipHint Bash::SnipHint() const { return {40, 40, 8000, 8000}; }

std::optional<ShellExecution> Bash::ExecutionDescriptor(std::string_view) const {
  return shellrun::DescriptorFromShell(Resolved());
}

base::Result<WriteAccessDeclaration> Bash::DeclareWriteAccess(std::string_view args) const {
  base::Result<detail::BashParams> params = detail::DecodeBashParams(args);
  if (!params) return base::Fail(params.error());
  if (base::Result<void> valid = detail::ValidateBashWriteDirs(*params); !valid) {
    return base::Fail(valid.error());
  }
  return WriteAccessDeclaration{params->AdditionalWriteDirs,
                                std::string(base::TrimSpace(params->Justification))};
}

std::shared_ptr<Bash> Bash::RebindWriteRoots(const std::vector<std::string>& roots) const {
  BashSetup setup = setup_;
  setup.Sandbox.WriteRoots = roots;
  setup.RootSet = nullptr;
  return std::make_shared<Bash>(std::move(setup));
}

std::shared_ptr<Bash> Bash::BindWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const {
  BashSetup setup = setup_;
  setup.RootSet = std::move(set);
  return std::make_shared<Bash>(std::move(setup));
}

ToolPtr Bash::ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const {
  BashSetup setup;
  setup.Sandbox = ws.Sandbox;
  setup.WorkDir = frame.WorkDir();
  setup.Timeout = ws.BashTimeout;
  setup.Guard = ws.Guard;
  setup.Terminal = ws.Terminal;
  setup.SessionTemp = ws.SessionTemp;
  setup.Launcher = setup_.Launcher;
  return std::make_shared<Bash>(std::move(setup));
}

ToolPtr Bash::WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const {
  return BindWriteRootSet(std::move(set));
}

base::Result<std::optional<ToolPtr>> Bash::WithCallWriteRoots(
    const std::vector<std::string>& roots) const {
  auto narrowed = NarrowShellWriteRoots(setup_.Sandbox, roots);
  if (!narrowed) return base::Fail(narrowed.error());
  if (!*narrowed) return std::optional<ToolPtr>();
  BashSetup setup = setup_;
  setup.Sandbox = std::move(**narrowed);
  setup.RootSet = nullptr;
  return std::optional<ToolPtr>(std::make_shared<Bash>(std::move(setup)));
}

base::Result<std::string> Bash::Execute(const base::Context& ctx, std::string_view args) const {
  base::Result<DetailedResult> result = ExecuteDetailed(ctx, args);
  if (!result) return base::Fail(result.error());
  return std::move(result->Output);
}

// ---- one call -------------------------------------------------------------------

namespace {

struct CallState {
  std::chrono::steady_clock::time_point Start;
  ShellExecution Record;

  base::Error NotRun(const base::Error& err, std::string_view phase) {
    Record.State = "not_run";
    Record.FailurePhase = std::string(phase);
    Record.MutationRisk = "not_started";
    Record.DurationMs = MillisSince(Start);
    return FailedCall(err, "", Record);
  }
};

sandbox::Spec SpecForCall(const BashSetup& setup, const base::Context& ctx) {
  sandbox::Spec spec = setup.Sandbox;
  if (setup.RootSet) {
    spec.WriteRoots = setup.RootSet->EffectiveSandboxRoots(ctx);
  } else if (std::vector<std::string> per_call = sandbox::PerCallWriteRoots(ctx);
             !per_call.empty()) {
    std::vector<std::string> all = spec.WriteRoots;
    all.insert(all.end(), per_call.begin(), per_call.end());
    spec.WriteRoots = sandbox::CollapseWriteRoots(all);
  }
  // The program's own secrets stay out of reach of every command, as of
  // every file tool.
  for (std::string& secret : setup.Guard.SecretFiles()) {
    spec.ForbidReadRoots.push_back(std::move(secret));
  }
  std::string state(base::TrimSpace(setup.Guard.StateRoot()));
  if (!state.empty()) {
    base::Result<std::string> resolved = base::ResolveExistingPrefix(state);
    state = resolved ? *resolved : base::CleanPath(state);
  }
  if (spec.ProtectedWriteRoots.empty() && !state.empty()) spec.ProtectedWriteRoots = {state};
  // Kept in the program's state, which no command writes: a command killed
  // on a timeout or a cancel leaves its record there for the disarm after it.
  if (spec.GitRecordDir.empty() && !state.empty()) {
    spec.GitRecordDir = base::JoinPath({state, "sandbox-records"});
  }
  return spec;
}

// The argument list and confinement of one call. In enforce mode a launch
// that cannot be confined runs only with the user's approval; approval for
// the session never switches off a sandbox that works.
base::Result<Launch> PrepareLaunch(const base::Context& ctx, const BashSetup& setup,
                                   const shells::Shell& shell, const std::string& command,
                                   std::string_view raw_args, std::string* phase) {
  Launch launch;
  std::shared_ptr<sessiontemp::Manager> temp = sessiontemp::FromContext(ctx);
  if (!temp) temp = setup.SessionTemp;
  if (temp) {
    base::Result<std::unique_ptr<sessiontemp::Lease>> lease = temp->Acquire();
    if (!lease) {
      *phase = "launch";
      return base::Fail(base::Wrap(lease.error(), "session temporary directory"));
    }
    launch.Lease = std::shared_ptr<sessiontemp::Lease>(std::move(*lease));
    launch.SessionTemp = launch.Lease->Dir();
  }
  LeaseGuard guard(launch.Lease);
  sandbox::Spec spec = SpecForCall(setup, ctx);
  spec.SessionTemp = launch.SessionTemp;
  sandbox::ConfinedCommand launched = setup.Launcher(shell, command, spec);
  launch.Argv = std::move(launched.Args);
  launch.Confined = launched.Confined;
  launch.GitRecord = std::move(launched.GitRecord);
  launch.EnvOverrides = sandbox::SessionTempEnv(launch.SessionTemp);
  if (setup.Sandbox.Enforce() && !launch.Confined) {
    *phase = "authorization";
    std::shared_ptr<sandbox::EscapeApprover> approver = sandbox::EscapeApproverFrom(ctx);
    bool approved = false;
    if (approver) {
      sandbox::EscapeRequest request{command, std::string(raw_args),
                                     std::string(kSessionEscapeReason)};
      approved = approver->SandboxEscapeSessionAllowed(ctx, request);
      if (!approved) {
        request.Reason = std::string(kOneTimeEscapeReason);
        base::Result<sandbox::EscapeDecision> decision =
            approver->ApproveSandboxEscape(ctx, request);
        if (!decision) return base::Fail(decision.error());
        if (!decision->Approved && !decision->DenialMessage.empty()) {
          return base::Fail(base::New(decision->DenialMessage));
        }
        approved = decision->Approved;
      }
    }
    if (!approved) {
      return base::Fail(base::Make<sandbox::UnavailableError>(sandbox::UnavailableReason(spec)));
    }
    launch.Argv = shell.Argv(command);
    launch.Confined = false;
    launch.GitRecord.clear();
  }
  guard.Take();
  return launch;
}

}  // namespace

base::Result<DetailedResult> Bash::ExecuteDetailed(const base::Context& ctx,
                                                   std::string_view args) const {
  CallState call{std::chrono::steady_clock::now(), shellrun::DescriptorFromShell(Resolved())};
  call.Record.State = "running";
  call.Record.MutationRisk = "unknown";
  call.Record.Verification = "not_verification";

  base::Result<detail::BashParams> params = detail::DecodeBashParams(args);
  if (!params) return base::Fail(call.NotRun(params.error(), "preflight"));
  if (params->Command.empty()) {
    return base::Fail(call.NotRun(base::New("command is required"), "preflight"));
  }
  if (base::Result<void> valid = detail::ValidateBashWriteDirs(*params); !valid) {
    return base::Fail(call.NotRun(valid.error(), "preflight"));
  }
  const shells::Shell shell = Resolved();
  if (!shell.SupportsChaining() && detail::HasUnquotedChaining(params->Command)) {
    return base::Fail(call.NotRun(base::New(std::string(kWindowsPowerShellChaining)), "preflight"));
  }
  std::string phase;
  base::Result<Launch> launch = PrepareLaunch(ctx, setup_, shell, params->Command, args, &phase);
  if (!launch) return base::Fail(call.NotRun(launch.error(), phase));
  LeaseGuard lease(launch->Lease);

  // An editor client's terminal runs the command when it may: never for a
  // background run, under an enforced sandbox or with the environment
  // filter on (the client's terminal sees the whole environment).
  if (setup_.Terminal && !params->RunInBackground && !setup_.Sandbox.Enforce() &&
      !secrets::FilterSubprocessEnv()) {
    std::map<std::string, std::string> temp_env =
        sandbox::SessionTempEnvMap(launch->SessionTemp)
            .value_or(std::map<std::string, std::string>{});
    base::Result<TerminalRun> ran =
        setup_.Terminal->RunCommand(ctx, params->Command, setup_.WorkDir, setup_.Timeout, temp_env);
    if (!ran || ran->Handled) {
      std::string text = ran ? ran->Output : tool::OutputOf(ran.error());
      AppendNote(text, setup_.Guard.CommandHint(setup_.WorkDir, params->Command));
      base::Error err = ran ? base::Error() : ran.error();
      ApplyTerminalResult(call.Record, err);
      call.Record.DurationMs = MillisSince(call.Start);
      if (err) return base::Fail(FailedCall(err, std::move(text), call.Record));
      return DetailedResult{std::move(text), {}, call.Record};
    }
  }
  std::vector<std::string> env =
      detail::ApplyEnvOverrides(secrets::ProcessEnv(), launch->EnvOverrides);
  const std::string preview = detail::CommandPreview(params->Command);
  const bool preserve = params->PreserveBackgroundProcesses;
  const bool tracked = TrackedRun(shell, params->Command, preserve, launch->Confined);
  // An unconfined tree is held by a root of its own so that no descendant
  // can leave it; a confined one is held by its process namespace.
  std::optional<proc::Leftovers> hold;
  if (!launch->Confined) hold = tracked ? proc::Leftovers::kKill : proc::Leftovers::kKeep;

  std::string hint = setup_.Guard.CommandHint(setup_.WorkDir, params->Command);

  if (params->RunInBackground) {
    std::shared_ptr<jobs::Manager> manager = jobs::FromContext(ctx);
    std::string session = jobs::SessionFromContext(ctx);
    if (!manager) {
      return base::Fail(call.NotRun(
          base::New("background execution is not available in this context"), "dependency"));
    }
    if (session.empty()) {
      // A job without a session would be reachable from every session.
      return base::Fail(call.NotRun(
          base::New("background execution is not available in this context: the call carries "
                    "no session"),
          "dependency"));
    }
    auto body = [lease = lease.Take(), argv = launch->Argv, dir = setup_.WorkDir, env, shell,
                 command = params->Command, preserve, tracked, hold, preview,
                 record = launch->GitRecord](
                    const base::Context& job_ctx,
                    const std::shared_ptr<proc::Writer>& out) -> jobs::JobOutcome {
      LeaseGuard held(lease);
      std::vector<std::string> rest(argv.begin() + 1, argv.end());
      std::shared_ptr<proc::Command> cmd = proc::CommandContext(job_ctx, argv.front(), rest);
      cmd->SetDir(dir);
      cmd->SetEnv(env);
      cmd->SetWaitDelay(kBackgroundWaitDelay);
      cmd->SetStdout(out);
      cmd->SetStderr(out);
      if (hold) cmd->SetHoldTree(*hold);
      proc::RunOptions options;
      options.Tracked = tracked;
      options.Source = "bash";
      options.ShellKind = shells::String(shell.Kind);
      options.ShellPath = shell.Path;
      options.CommandPreview = preview;
      proc::RunResult run = proc::RunCommand(job_ctx, cmd, options);
      if (ReapsAfterRun(job_ctx, shell, command, preserve)) Reap(run.Tracked, cmd);
      sandbox::FinishConfinedCommand(record);
      base::Error err = run.Err;
      if (preserve && !job_ctx.Done() && err == proc::kErrWaitDelay) err = base::Error();
      return jobs::JobOutcome{"", err};
    };
    std::shared_ptr<jobs::Job> job = manager->StartForSession(session, "bash", preview, body);
    std::string id = base::Quote(job->ID);
    std::string text = fmt::format(
        "Started background job {}. It keeps running across turns; read new output with "
        "bash_output(job_id={}), wait for it with wait, or stop it with kill_shell(job_id={}).",
        id, id, id);
    AppendNote(text, hint);
    call.Record.State = "background_started";
    call.Record.MutationRisk = "unknown";
    call.Record.DurationMs = MillisSince(call.Start);
    return DetailedResult{std::move(text), {}, call.Record};
  }

  shellrun::ForegroundRequest request;
  request.Argv = launch->Argv;
  request.Dir = setup_.WorkDir;
  request.Env = env;
  request.Timeout = std::max(setup_.Timeout, base::Duration::zero());
  request.CommandPreview = preview;
  request.ShellKind = shells::String(shell.Kind);
  request.ShellPath = shell.Path;
  request.Tracked = tracked;
  request.PreserveBackgroundProcesses = preserve;
  request.HoldTree = hold;
  if (ProgressFunc progress = ProgressFrom(ctx)) request.Progress = progress;
  shellrun::ForegroundResult run = shellrun::RunForeground(ctx, std::move(request));
  if (run.State == "timed_out" || run.State == "cancelled" ||
      ReapsAfterRun(ctx, shell, params->Command, preserve)) {
    Reap(run.Tracked, run.Cmd);
  }
  // However the command ended, what it may have left armed is disarmed
  // before the call returns.
  sandbox::FinishConfinedCommand(launch->GitRecord);
  call.Record.State = run.State;
  call.Record.FailurePhase = run.FailurePhase;
  if (run.ExitCode) call.Record.ExitCode = *run.ExitCode;
  call.Record.OutputTail = run.OutputTail;
  call.Record.MutationRisk = MutationRiskOf(run.State, run.FailurePhase);
  call.Record.DurationMs = MillisSince(call.Start);

  std::string text = std::move(run.Output);
  AppendNote(text, hint);
  if (launch->Confined && SpecForCall(setup_, ctx).Enforce() &&
      params->AdditionalWriteDirs.empty() &&
      detail::LooksLikeSandboxWriteDenial(text, run.Err ? run.Err.Message() : "")) {
    AppendNote(text, kSandboxWriteHint);
  }
  if (run.Err) return base::Fail(FailedCall(run.Err, std::move(text), call.Record));
  return DetailedResult{std::move(text), {}, call.Record};
}

}  // namespace quillmar::tool::builtin
