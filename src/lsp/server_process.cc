#include "lsp/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "proc/tree_root.h"
#include "secrets/credential_env.h"

namespace quillmar::lsp {
namespace {

base::Result<std::pair<base::UniqueFd, base::UniqueFd>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::OsErrorFrom("pipe"));
  return std::pair{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

// Writes all of data with SIGPIPE held back on this thread, so that a
// server that has exited gives EPIPE instead of ending the program.
base::Result<void> WriteAll(int fd, std::string_view data) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  base::Result<void> result;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      if (err == EPIPE && !already_pending) {
        timespec zero{};
        sigtimedwait(&pipe_only, nullptr, &zero);
      }
      result = base::Fail(base::OsErrorFrom("write", "", err));
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

constexpr int kTreeRootGrace = 2000;  // milliseconds

// Waits up to timeout_ms for the child pid to end, without reaping it.
void WaitForExit(pid_t pid, int timeout_ms) {
  base::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.Valid()) return;
  pollfd fd{pidfd.Get(), POLLIN, 0};
  while (::poll(&fd, 1, timeout_ms) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<std::string> ServerEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env = secrets::ProcessEnv();
  for (const auto& [name, value] : extra) {
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

base::Result<std::unique_ptr<ServerProcess>> ServerProcess::Start(
    const std::string& program, const std::vector<std::string>& args, const std::string& dir,
    const std::vector<std::string>& env) {
  auto to_server = MakePipe();
  if (!to_server) return base::Fail(to_server.error());
  auto from_server = MakePipe();
  if (!from_server) return base::Fail(from_server.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server->first.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, from_server->second.Get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // Under a tree root (this program run again as a child subreaper) no
  // helper the server starts can leave: one that calls setsid or double
  // forks still ends with the server.
  const bool held = proc::TreeRootAvailable();
  std::string spawned = program;
  std::vector<std::string> root_args;
  if (held) {
    spawned = "/proc/self/exe";
    root_args = {spawned, std::string(proc::detail::kTreeRootMarker), "kill", program};
  }
  std::vector<char*> argv;
  for (std::string& arg : root_args) argv.push_back(arg.data());
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  std::unique_ptr<ServerProcess> process(new ServerProcess());
  process->held_ = held;
  int rc = posix_spawn(&process->pid_, spawned.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Fail(base::OsErrorFrom("start", program, rc));
  process->to_server_ = std::move(to_server->second);
  process->from_server_ = std::move(from_server->first);
  auto abort = MakePipe();
  if (!abort) {
    process->Kill();
    return base::Fail(abort.error());
  }
  process->abort_read_ = std::move(abort->first);
  process->abort_write_ = std::move(abort->second);
  return process;
}

ServerProcess::~ServerProcess() { Kill(); }

ReadFn ServerProcess::Reader() {
  int fd = from_server_.Get();
  int abort = abort_read_.Get();
  return [fd, abort](std::span<char> buf) -> base::Result<size_t> {
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {abort, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::OsErrorFrom("poll"));
      // A killed server's output ends even when a helper it left behind
      // still holds the pipe open.
      if (fds[1].revents != 0) return size_t{0};
      ssize_t got = ::read(fd, buf.data(), buf.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) return base::Fail(base::OsErrorFrom("read"));
      return static_cast<size_t>(got);
    }
  };
}

WriteFn ServerProcess::Writer() {
  int fd = to_server_.Get();
  return [fd](std::string_view data) { return WriteAll(fd, data); };
}

void ServerProcess::Kill() {
  base::MutexLock lock(mu_);
  if (reaped_ || pid_ <= 0) return;
  // A tree root ends every descendant it holds when asked to stop; a
  // SIGKILL would end it alone and let them go. The group kill after it
  // catches a root that did not manage to.
  if (held_ && ::kill(pid_, SIGTERM) == 0) WaitForExit(pid_, kTreeRootGrace);
  // The group leader is not reaped yet, so the group id is still ours.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (abort_write_.Valid()) {
    [[maybe_unused]] ssize_t n = ::write(abort_write_.Get(), "x", 1);
  }
}

bool ServerProcess::Exited() {
  base::MutexLock lock(mu_);
  if (reaped_) return true;
  int status = 0;
  pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    // Ended on its own: stop what it left in its group too.
    ::kill(-pid_, SIGKILL);
    reaped_ = true;
    if (abort_write_.Valid()) {
      [[maybe_unused]] ssize_t n = ::write(abort_write_.Get(), "x", 1);
    }
  }
  return reaped_;
}

}  // namespace quillmar::lsp
