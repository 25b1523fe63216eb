#include "proc/tree_root.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "proc/process_table.h"
#include "proc/tree_tracker.h"

namespace quillmar::proc {
namespace {

std::atomic<bool> entry_installed{false};

// Rounds of the final sweep; each round kills every descendant it finds,
// and a process forked meanwhile is re-parented here and found next round.
constexpr int kMaxKillRounds = 200;

struct ChildState {
  pid_t Command = 0;
  bool Ended = false;
  int Status = 0;
};

// Reaps every child that has ended; notes the command's status.
void ReapEnded(ChildState& state) {
  while (true) {
    int status = 0;
    pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    if (ended <= 0) return;
    if (ended == state.Command) {
      state.Ended = true;
      state.Status = status;
    }
  }
}

// Kills every descendant of this process until none is left. As a child
// subreaper this process inherits every orphan of the tree, so nothing can
// slip out between two rounds.
void KillDescendants(ChildState& state) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  for (int round = 0; round < kMaxKillRounds; ++round) {
    int alive = 0;
    for (const detail::ProcessEntry& entry :
         detail::DescendantRecords(self, detail::ProcessSnapshot())) {
      if (entry.State == 'Z') continue;
      ++alive;
      detail::SignalIfSame(entry, SIGKILL);
    }
    ReapEnded(state);
    if (alive == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Ends this process as the command ended: the same exit code, or the same
// signal (without a core file).
[[noreturn]] void EndLike(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(sig, SIG_DFL);
  sigset_t just_this;
  ::sigemptyset(&just_this);
  ::sigaddset(&just_this, sig);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

int Fail(int code, const std::string& message) {
  std::string line = "quillmar: " + message + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, line.data(), line.size());
  return code;
}

int RunTreeRoot(Leftovers leftovers, const char* program, char** argv) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    return Fail(126, std::string("cannot hold the command's processes: ") + ::strerror(errno));
  }
  // The program that started this one: when it is gone, nobody is left to
  // end the tree, so this process does.
  const pid_t parent = ::getppid();
  const int parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (parent_fd < 0 || ::getppid() != parent) return 126;

  sigset_t handled;
  ::sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaddset(&handled, sig);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  const int signal_fd = ::signalfd(-1, &handled, SFD_CLOEXEC);
  if (signal_fd < 0) return Fail(126, std::string("signalfd: ") + ::strerror(errno));

  ChildState state;
  state.Command = ::fork();
  if (state.Command < 0) return Fail(126, std::string("fork: ") + ::strerror(errno));
  if (state.Command == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execv(program, argv);
    ::_exit(Fail(127, std::string("exec ") + program + ": " + ::strerror(errno)));
  }
  // This process writes nothing; its copies of the output pipes must not
  // keep them open after the tree is done.
  if (int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC); null_fd >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
    ::close(null_fd);
  }

  while (!state.Ended) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {parent_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      KillDescendants(state);
      break;
    }
    signalfd_siginfo info{};
    while (::read(signal_fd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      if (info.ssi_signo != SIGCHLD) KillDescendants(state);
      if (!::poll(fds, 1, 0)) break;
    }
    ReapEnded(state);
  }
  if (leftovers == Leftovers::kKill || !state.Ended) KillDescendants(state);
  if (!state.Ended) EndLike(SIGKILL);
  EndLike(state.Status);
}

}  // namespace

std::optional<int> RunTreeRootEntryIfRequested(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != detail::kTreeRootMarker) {
    entry_installed.store(true);
    return std::nullopt;
  }
  // marker, leftovers, program path, then the command's own argv.
  if (argc < 5) return Fail(126, "tree root: missing command");
  std::string_view mode = argv[2];
  if (mode != "kill" && mode != "keep") return Fail(126, "tree root: unknown mode");
  return RunTreeRoot(mode == "kill" ? Leftovers::kKill : Leftovers::kKeep, argv[3], argv + 4);
}

bool TreeRootAvailable() { return entry_installed.load(); }

}  // namespace quillmar::proc
