#include "proc/command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/ascii.h"
#include "base/crypto.h"
#include "proc/look_path.h"
#include "proc/process_table.h"
#include "secrets/credential_env.h"

namespace quillmar::proc {
namespace {

// Niceness of a low-priority command: below normal, above idle.
constexpr int kLowPriorityNice = 10;
constexpr size_t kCopyBufferSize = 32 * 1024;

std::string SignalName(int sig) {
  const char* name = ::strsignal(sig);
  std::string text = name ? name : fmt::format("signal {}", sig);
  if (!text.empty()) text[0] = base::ToAsciiLower(text[0]);
  return text;
}

ProcessState StateFrom(const siginfo_t& info) {
  ProcessState state;
  if (info.si_code == CLD_EXITED) {
    state.ExitCode = info.si_status;
  } else {
    state.ExitCode = -1;
    state.Signal = info.si_status;
  }
  return state;
}

// The environment with this command's tree token added to the marker.
std::vector<std::string> WithTreeMarker(std::vector<std::string> env, const std::string& token) {
  const std::string prefix = std::string(detail::kTreeMarkerVariable) + "=";
  for (std::string& entry : env) {
    if (entry.starts_with(prefix)) {
      if (entry.size() > prefix.size()) entry += ' ';
      entry += token;
      return env;
    }
  }
  env.push_back(prefix + token);
  return env;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

const base::Error kErrWaitDelay = base::New("exec: WaitDelay expired before I/O complete");
const base::Error kErrProcessDone = base::New("os: process already finished");

std::string ExitError::Message() const {
  if (state_.ExitCode >= 0) return fmt::format("exit status {}", state_.ExitCode);
  return "signal: " + SignalName(state_.Signal);
}

std::shared_ptr<Command> Command::Create(std::optional<base::Context> ctx, std::string name,
                                         std::vector<std::string> args) {
  return std::shared_ptr<Command>(new Command(std::move(ctx), std::move(name), std::move(args)));
}

Command::Command(std::optional<base::Context> ctx, std::string name, std::vector<std::string> args)
    : name_(std::move(name)),
      args_(std::move(args)),
      context_(std::move(ctx)),
      tree_token_(base::RandomHex(12)) {}

std::shared_ptr<Command> NewCommand(std::string name, std::vector<std::string> args) {
  auto cmd = Command::Create(std::nullopt, std::move(name), std::move(args));
  cmd->SetHideWindow();
  return cmd;
}

std::shared_ptr<Command> CommandContext(const base::Context& ctx, std::string name,
                                        std::vector<std::string> args) {
  auto cmd = Command::Create(ctx, std::move(name), std::move(args));
  cmd->SetHideWindow();
  return cmd;
}

Command::~Command() {
  // A watcher that already started holds no reference once this runs (its
  // weak pointer no longer locks), so stopping it is enough.
  if (stop_watch_) stop_watch_();
  {
    base::MutexLock lock(mutex_);
    if (delay_timer_) delay_timer_->Stop();
  }
  if (copiers_.Size() > 0) {
    AbortCopiers();
    copiers_.JoinAll();
  }
  if (pid_ > 0) {
    // Reap the process if it already ended (after Wait it has, and only
    // here is it reaped); a running one is left alone.
    siginfo_t info{};
    base::MutexLock lock(reap_mutex_);
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  }
  pidfd_.Reset();
  abort_fd_.Reset();
}

base::Result<void> Command::Start() {
  if (pid_ > 0) return base::Failf("exec: already started");
  if (context_ && context_->Done()) return base::Fail(context_->Err());

  base::Result<std::string> path = LookPath(name_);
  if (!path) return base::Fail(path.error());

  // A registered credential (a provider's API key) reaches no child, from
  // the inherited environment or from one the caller assembled.
  std::vector<std::string> env =
      env_ ? secrets::DropRegisteredCredentials(*env_) : secrets::ProcessEnv();
  env = WithTreeMarker(std::move(env), tree_token_);

  base::PipeEnds out_pipe;
  base::PipeEnds err_pipe;
  if (stdout_) {
    base::Result<base::PipeEnds> pipe = base::OpenPipe();
    if (!pipe) return base::Fail(pipe.error());
    out_pipe = std::move(*pipe);
  }
  const bool shared_pipe = stdout_ && stderr_ == stdout_;
  if (stderr_ && !shared_pipe) {
    base::Result<base::PipeEnds> pipe = base::OpenPipe();
    if (!pipe) return base::Fail(pipe.error());
    err_pipe = std::move(*pipe);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_t* actions = setup.Actions();
  ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_) {
    ::posix_spawn_file_actions_adddup2(actions, out_pipe.Write.Get(), 1);
  } else {
    ::posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (shared_pipe) {
    ::posix_spawn_file_actions_adddup2(actions, out_pipe.Write.Get(), 2);
  } else if (stderr_) {
    ::posix_spawn_file_actions_adddup2(actions, err_pipe.Write.Get(), 2);
  } else {
    ::posix_spawn_file_actions_addopen(actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!dir_.empty()) ::posix_spawn_file_actions_addchdir_np(actions, dir_.c_str());
  // Whatever another part of the program opened without close-on-exec
  // still never reaches the child.
  ::posix_spawn_file_actions_addclosefrom_np(actions, 3);

  posix_spawnattr_t* attr = setup.Attr();
  sigset_t no_signals;
  sigset_t all_signals;
  ::sigemptyset(&no_signals);
  ::sigfillset(&all_signals);
  ::posix_spawnattr_setflags(
      attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(attr, 0);
  ::posix_spawnattr_setsigmask(attr, &no_signals);
  ::posix_spawnattr_setsigdefault(attr, &all_signals);

  // Under a tree root the program started is this one again, which then
  // starts the command as its only child.
  std::string program = *path;
  std::vector<std::string> root_args;
  if (hold_tree_ && TreeRootAvailable()) {
    program = "/proc/self/exe";
    root_args = {program, std::string(detail::kTreeRootMarker),
                 *hold_tree_ == Leftovers::kKill ? "kill" : "keep", *path};
  }
  std::vector<char*> argv;
  for (std::string& arg : root_args) argv.push_back(arg.data());
  argv.push_back(const_cast<char*>(name_.c_str()));
  for (const std::string& arg : args_) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), actions, attr, argv.data(), envp.data());
  // The child holds its own copies; the copiers see the end of output only
  // once ours are closed.
  out_pipe.Write.Reset();
  err_pipe.Write.Reset();
  if (rc != 0) return base::Fail(base::OsErrorFrom("fork/exec", *path, rc));
  pid_ = pid;
  // The child is ours and not yet reaped, so the pid still names it.
  pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (low_priority_) ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kLowPriorityNice);

  abort_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  for (auto [fd, writer] :
       {std::pair{&out_pipe.Read, stdout_}, std::pair{&err_pipe.Read, stderr_}}) {
    if (!fd->Valid()) continue;
    {
      base::MutexLock lock(mutex_);
      ++copiers_running_;
    }
    base::Result<void> started = copiers_.Start(
        [this, owned = std::move(*fd), writer]() mutable { CopyOutput(std::move(owned), writer); });
    if (!started) {
      {
        base::MutexLock lock(mutex_);
        --copiers_running_;
      }
      return base::Fail(base::Wrap(started.error(), "copy output"));
    }
  }
  if (context_) {
    std::weak_ptr<Command> weak = weak_from_this();
    stop_watch_ = base::AfterFunc(*context_, [weak] {
      if (std::shared_ptr<Command> self = weak.lock()) self->OnContextDone();
    });
  }
  return {};
}

void Command::CopyOutput(base::UniqueFd fd, std::shared_ptr<Writer> writer) {
  std::string buffer(kCopyBufferSize, '\0');
  while (true) {
    pollfd fds[2] = {{fd.Get(), POLLIN, 0}, {abort_fd_.Get(), POLLIN, 0}};
    int ready = ::poll(fds, abort_fd_.Valid() ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (abort_fd_.Valid() && (fds[1].revents & POLLIN)) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      writer->Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
  }
  fd.Reset();
  base::MutexLock lock(mutex_);
  --copiers_running_;
  changed_.NotifyAll();
}

void Command::AbortCopiers() {
  {
    base::MutexLock lock(mutex_);
    if (copiers_running_ == 0) return;
    copiers_aborted_ = true;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(abort_fd_.Get(), &one, sizeof(one));
}

void Command::OnContextDone() {
  {
    base::MutexLock lock(mutex_);
    context_fired_ = true;
  }
  base::Result<void> interrupted = cancel_ ? cancel_() : Signal(SIGKILL);
  base::Error err;
  if (interrupted) {
    err = context_->Err();
  } else if (!base::Is(interrupted.error(), kErrProcessDone)) {
    err = base::Wrap(interrupted.error(), "exec: canceling Cmd");
  }
  {
    base::MutexLock lock(mutex_);
    watch_error_ = err;
    if (wait_delay_ > base::Duration::zero()) {
      auto deadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait_delay_);
      if (!drain_deadline_ || deadline < *drain_deadline_) drain_deadline_ = deadline;
      std::weak_ptr<Command> weak = weak_from_this();
      delay_timer_ = base::SystemClock().AfterFunc(wait_delay_, [weak] {
        if (std::shared_ptr<Command> self = weak.lock()) self->OnWaitDelayExpired();
      });
    }
    watch_done_ = true;
  }
  changed_.NotifyAll();
}

void Command::OnWaitDelayExpired() {
  // The context ended a wait delay ago and the process may still run. A
  // process that ended meanwhile needs no kill; Wait reports how it ended.
  (void)Signal(SIGKILL);
  AbortCopiers();
}

base::Result<void> Command::Signal(int sig) {
  base::MutexLock lock(reap_mutex_);
  if (pid_ <= 0) return base::Failf("exec: not started");
  if (exited_) return base::Fail(kErrProcessDone);
  int rc = pidfd_.Valid()
               ? static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd_.Get(), sig, nullptr, 0))
               : ::kill(pid_, sig);
  if (rc == 0) return {};
  if (errno == ESRCH) return base::Fail(kErrProcessDone);
  return base::Fail(base::OsErrorFrom("kill", std::to_string(pid_)));
}

bool Command::SignalGroup(int sig) {
  base::MutexLock lock(reap_mutex_);
  if (pid_ <= 0) return false;
  return ::killpg(pid_, sig) == 0;
}

std::optional<ProcessState> Command::State() const {
  base::MutexLock lock(reap_mutex_);
  return state_;
}

base::Result<void> Command::Wait() {
  if (pid_ <= 0) return base::Failf("exec: not started");
  {
    base::MutexLock lock(mutex_);
    if (waited_) return base::Failf("exec: Wait was already called");
    waited_ = true;
  }

  // The process is observed but not reaped: until this command is
  // destroyed its pid, and so its process group id, cannot be reused, and
  // the group can still be killed with every member that stayed in it,
  // re-parented or not.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  ProcessState state = StateFrom(info);
  {
    base::MutexLock lock(reap_mutex_);
    state_ = state;
    exited_ = true;
  }
  const auto exited_at = std::chrono::steady_clock::now();
  base::Error err;
  if (!state.Success()) err = base::Make<ExitError>(state);

  if (stop_watch_ && !stop_watch_()) {
    // The watcher started: let it finish so its verdict is known.
    base::MutexLock lock(mutex_);
    while (!watch_done_) changed_.Wait(mutex_);
  }
  {
    base::MutexLock lock(mutex_);
    if (context_fired_ && !err) err = watch_error_;
    if (wait_delay_ > base::Duration::zero()) {
      auto deadline =
          exited_at + std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait_delay_);
      if (!drain_deadline_ || deadline < *drain_deadline_) drain_deadline_ = deadline;
    }
    while (copiers_running_ > 0) {
      if (!drain_deadline_) {
        changed_.Wait(mutex_);
        continue;
      }
      if (!changed_.WaitUntil(mutex_, *drain_deadline_) && copiers_running_ > 0) {
        lock.Unlock();
        AbortCopiers();
        lock.Lock();
        while (copiers_running_ != 0) changed_.Wait(mutex_);
      }
    }
    if (copiers_aborted_ && !err) err = kErrWaitDelay;
    if (delay_timer_) delay_timer_->Stop();
  }
  copiers_.JoinAll();
  if (err) return base::Fail(std::move(err));
  return {};
}

base::Result<void> Command::Run() {
  if (base::Result<void> started = Start(); !started) return started;
  return Wait();
}

}  // namespace quillmar::proc
