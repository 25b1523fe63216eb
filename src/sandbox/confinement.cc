#include "sandbox/confinement.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "base/mutex.h"
#include "base/path.h"
#include "base/thread_annotations.h"
#include "proc/command.h"
#include "proc/look_path.h"
#include "proc/process_table.h"
#include "sandbox/confinement_internal.h"
#include "sandbox/confinement_steps.h"
#include "sandbox/git_record.h"
#include "sandbox/write_path.h"

namespace quillmar::sandbox {
namespace {

using base::Fail;
using base::Result;

std::atomic<bool> entry_installed{false};

struct ForcedUnavailableState {
  base::Mutex Mutex;  // guards Reason
  std::optional<std::string> Reason GUARDED_BY(Mutex);
};
ForcedUnavailableState& ForcedUnavailable() {
  static auto* instance = new ForcedUnavailableState();
  return *instance;
}

// The program's own executable, for re-executing it as the entry.
const std::string& SelfExecutable() {
  static const std::string kPath = [] {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string resolved(buffer, static_cast<size_t>(n));
    // The file was replaced or removed since the program started.
    if (resolved.ends_with(" (deleted)")) return std::string();
    return resolved;
  }();
  return kPath;
}

std::string LandlockUnavailableReason() {
  long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
  if (version >= 1) return {};
  int err = errno;
  if (err == ENOSYS) return "this Linux kernel is built without Landlock";
  if (err == EOPNOTSUPP) return "Landlock is turned off in this Linux kernel's boot settings";
  return fmt::format("this Linux kernel does not offer Landlock ({})", ::strerror(err));
}

// Open network lets a command create Unix sockets; only Landlock's scope
// keeps abstract ones (which have no file to cover) inside the tree.
constexpr int kAbiScopingAbstractSockets = 6;

std::string RealPathOrEmpty(const std::string& path) {
  Result<std::string> resolved = base::EvalSymlinks(path);
  return resolved ? *resolved : std::string();
}

int EntryFailure(int code, std::string_view message) {
  std::string line = fmt::format("quillmar sandbox: {}\n", message);
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  return code;
}

// What the entry changes in its mount namespace, decided before anything
// changes: every path resolved, missing ones dropped.
struct MountPlan {
  std::vector<std::string> WriteRoots;  // shortest first, so outer roots attach first
  std::vector<std::string> Pinned;      // inside write roots
  std::vector<std::string> ReadOnly;    // inside write roots
  std::vector<std::string> Hidden;
  std::vector<std::string> CoveredSockets;
  // Git control files that do not exist yet: removed when the command ends.
  std::vector<std::string> AbsentGitFiles;
  // Repositories that existed before: any other is disarmed when it ends.
  std::vector<std::string> KnownGit;
};

bool InsideWriteRoot(const std::vector<std::string>& roots, const std::string& path) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return PathWithin(root, path); });
}

std::vector<std::string> RealPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    std::string real = RealPathOrEmpty(path);
    if (!real.empty() && std::find(out.begin(), out.end(), real) == out.end()) {
      out.push_back(real);
    }
  }
  return out;
}

MountPlan PlanMounts(const ConfinementPolicy& policy) {
  MountPlan plan;
  plan.WriteRoots = CollapseWriteRoots(RealPaths(policy.WriteRoots));
  std::sort(plan.WriteRoots.begin(), plan.WriteRoots.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  for (const std::string& path : RealPaths(policy.ProtectedRoots)) {
    for (const std::string& root : plan.WriteRoots) {
      // A protected root above a write root protects the write root.
      if (PathWithin(path, root) && path != root) plan.ReadOnly.push_back(root);
      if (PathWithin(root, path)) plan.ReadOnly.push_back(path);
    }
  }
  detail::GitControl git = detail::GitControlPaths(plan.WriteRoots);
  plan.Pinned = git.Pinned;
  plan.ReadOnly.insert(plan.ReadOnly.end(), git.ReadOnly.begin(), git.ReadOnly.end());
  plan.AbsentGitFiles = git.Absent;
  plan.KnownGit = std::move(git.Known);
  plan.Hidden = RealPaths(policy.ForbidRead);
  if (policy.Network) {
    plan.CoveredSockets = detail::SocketsToCover(detail::BoundUnixSockets(), plan.WriteRoots,
                                                 RealPaths(policy.UnixSockets));
  }
  return plan;
}

Result<void> ApplyMounts(const MountPlan& plan) {
  std::vector<base::UniqueFd> clones;
  for (const std::string& root : plan.WriteRoots) {
    Result<base::UniqueFd> clone = detail::CloneMount(root);
    if (!clone) return Fail(clone.error());
    clones.push_back(std::move(*clone));
  }
  if (Result<void> r = detail::MakeEverythingReadOnly(); !r) return r;
  for (size_t i = 0; i < clones.size(); ++i) {
    if (Result<void> r = detail::AttachMount(clones[i], plan.WriteRoots[i]); !r) return r;
  }
  // Sockets first: a hidden folder could hold one.
  for (const std::string& socket : plan.CoveredSockets) {
    if (Result<void> r = detail::CoverWithEmptyFile(socket); !r) return r;
  }
  for (const std::string& path : plan.Pinned) {
    if (Result<void> r = detail::PinInPlace(path); !r) return r;
  }
  for (const std::string& path : plan.ReadOnly) {
    if (Result<void> r = detail::MakeReadOnly(path); !r) return r;
  }
  for (const std::string& path : plan.Hidden) {
    if (Result<void> r = detail::HidePath(path); !r) return r;
  }
  return {};
}

// The command's own process: keeps no descriptor beyond 0-2, gives up every
// privilege, restricts itself and executes the program.
[[noreturn]] void ExecConfined(const ConfinementPolicy& policy, int abi, const std::string& program,
                               std::vector<std::string>& command) {
  // A socket or file the program left open must not reach the command.
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  if (Result<void> r = detail::DropPrivileges(); !r) {
    ::_exit(EntryFailure(126, "cannot drop privileges: " + r.error().Message()));
  }
  if (Result<void> r = detail::RestrictWithLandlock(policy, abi); !r) {
    ::_exit(EntryFailure(126, "landlock: " + r.error().Message()));
  }
  if (Result<void> r = detail::InstallSyscallFilter(!policy.Network); !r) {
    ::_exit(EntryFailure(126, "system call filter: " + r.error().Message()));
  }
  std::vector<char*> exec_args;
  for (std::string& arg : command) exec_args.push_back(arg.data());
  exec_args.push_back(nullptr);
  ::execv(program.c_str(), exec_args.data());
  ::_exit(EntryFailure(127, fmt::format("exec {}: {}", program, ::strerror(errno))));
}

// The first process of the confined process namespace. It starts the
// command in a session of its own (no controlling terminal), reaps what
// is re-parented to it, and reports the command's wait status on
// status_fd. When it returns, the kernel ends every process left in the
// namespace; it is killed with the entry, which holds lifeline_fd's peer.
int RunTreeInit(int lifeline_fd, int go_fd, int status_fd, const ConfinementPolicy& policy, int abi,
                const std::string& program, std::vector<std::string>& command) {
  if (::setsid() < 0) return EntryFailure(126, fmt::format("setsid: {}", ::strerror(errno)));
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The entry may have died before the line above took effect.
  pollfd lifeline{lifeline_fd, POLLIN, 0};
  if (::poll(&lifeline, 1, 0) != 0) return 126;
  // Nothing runs before the entry has noted this process in its record:
  // whoever finds the record later waits for it to end before disarming.
  char go = 0;
  ssize_t got = 0;
  while ((got = ::read(go_fd, &go, 1)) < 0 && errno == EINTR) {
  }
  if (got != 1) return 126;
  detail::MountOwnProc();
  // This process needs no privilege from here on either.
  if (Result<void> r = detail::DropPrivileges(); !r) {
    return EntryFailure(126, "cannot drop privileges: " + r.error().Message());
  }
  pid_t child = ::fork();
  if (child < 0) return EntryFailure(126, fmt::format("fork: {}", ::strerror(errno)));
  if (child == 0) ExecConfined(policy, abi, program, command);
  while (true) {
    int status = 0;
    pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return 126;
    if (ended != child) continue;
    [[maybe_unused]] ssize_t ignored = ::write(status_fd, &status, sizeof(status));
    return 0;
  }
}

// The entry itself: plans, enters the namespaces, shapes the mounts, starts
// the namespace's first process and ends as the command ended.
int RunEntry(const ConfinementPolicy& policy, std::vector<std::string>& command) {
  int abi = detail::EffectiveLandlockAbi(policy);
  if (abi < 1) return EntryFailure(126, LandlockUnavailableReason());
  if (policy.Network && abi < kAbiScopingAbstractSockets) {
    return EntryFailure(126,
                        fmt::format("open network needs Landlock ABI {}, this kernel offers {}",
                                    kAbiScopingAbstractSockets, abi));
  }
  Result<std::string> program = proc::LookPath(command[0]);
  if (!program) return EntryFailure(127, program.error().Message());
  MountPlan plan = PlanMounts(policy);
  // The record is written before the command can start, outside the
  // namespaces, and its descriptors reach it from there whatever the mounts
  // below make read-only.
  std::optional<detail::GitRecordWriter> record;
  if (!policy.GitRecord.empty()) {
    Result<detail::GitRecordWriter> made = detail::GitRecordWriter::Create(
        policy.GitRecord, {plan.WriteRoots, plan.AbsentGitFiles, plan.KnownGit});
    if (!made) return EntryFailure(126, "cannot keep the record: " + made.error().Message());
    record = std::move(*made);
    // A command must not rewrite or remove the record that undoes it.
    std::string folder = RealPathOrEmpty(base::DirName(policy.GitRecord));
    if (!folder.empty() && InsideWriteRoot(plan.WriteRoots, folder)) {
      plan.ReadOnly.push_back(folder);
    }
  }
  char cwd[PATH_MAX];
  const bool have_cwd = ::getcwd(cwd, sizeof(cwd)) != nullptr;
  if (Result<void> r = detail::EnterConfinementNamespaces(); !r) {
    return EntryFailure(126, "cannot confine the command: namespaces: " + r.error().Message());
  }
  if (Result<void> r = ApplyMounts(plan); !r) {
    return EntryFailure(126, "cannot confine the command: mounts: " + r.error().Message());
  }
  // Neither the entry nor the namespace's first process may be read or
  // traced through /proc (the command's own process becomes dumpable again
  // when it executes the program). Set only now: /proc/self's files belong
  // to root once it is set, and the id maps above were written through them.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The working directory still lies on the mount it was on before, now
  // read-only: enter it again through the new mounts.
  if (have_cwd && ::chdir(cwd) != 0) {
    return EntryFailure(126, fmt::format("cannot enter {} again: {}", cwd, ::strerror(errno)));
  }
  int lifeline[2];
  int go_pipe[2];
  int status_pipe[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0 || ::pipe2(go_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(status_pipe, O_CLOEXEC) != 0) {
    return EntryFailure(126, fmt::format("pipe: {}", ::strerror(errno)));
  }
  pid_t init = ::fork();
  if (init < 0) return EntryFailure(126, fmt::format("fork: {}", ::strerror(errno)));
  if (init == 0) {
    if (record) record->CloseInChild();
    ::close(lifeline[1]);
    ::close(go_pipe[1]);
    ::close(status_pipe[0]);
    ::_exit(RunTreeInit(lifeline[0], go_pipe[0], status_pipe[1], policy, abi, *program, command));
  }
  ::close(lifeline[0]);
  ::close(go_pipe[0]);
  ::close(status_pipe[1]);
  if (record) {
    // Read while /proc still shows this process's own namespace: the first
    // process mounts its namespace's only after the go below.
    std::optional<proc::detail::ProcessEntry> entry =
        proc::detail::ReadProcessEntry(static_cast<uint32_t>(init));
    Result<void> noted = entry && entry->HasTimes ? record->SetInit(init, entry->Created)
                                                  : Result<void>(base::Failf("no start time"));
    if (!noted) {
      ::kill(init, SIGKILL);
      while (::waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
      }
      record->Remove();
      return EntryFailure(126, "cannot keep the record: " + noted.error().Message());
    }
  }
  char go = 1;
  [[maybe_unused]] ssize_t sent = ::write(go_pipe[1], &go, 1);
  ::close(go_pipe[1]);
  int status = 0;
  ssize_t got = 0;
  do {
    got = ::read(status_pipe[0], &status, sizeof(status));
  } while (got < 0 && errno == EINTR);
  int init_status = 0;
  while (::waitpid(init, &init_status, 0) < 0 && errno == EINTR) {
  }
  // Every process of the command has ended with the namespace's first one.
  detail::RemoveNewControlFiles(plan.AbsentGitFiles);
  detail::DisarmNewRepositories(plan.WriteRoots, plan.KnownGit);
  if (record) record->Remove();
  if (got != static_cast<ssize_t>(sizeof(status))) {
    if (WIFEXITED(init_status) && WEXITSTATUS(init_status) != 0) return WEXITSTATUS(init_status);
    return EntryFailure(126, "the confined command ended without a status");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // End the way the command ended, so that the caller sees the signal.
  int sig = WTERMSIG(status);
  ::signal(sig, SIG_DFL);
  sigset_t just_this;
  ::sigemptyset(&just_this);
  ::sigaddset(&just_this, sig);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(sig);
  return 128 + sig;
}

// Honours a record left by a confined command that ended without its
// entry: once the command's processes are gone, does what the entry would
// have done, in a namespace where only the write roots are writable, so
// that nothing a command left there can steer it elsewhere.
int RunFinish(const std::string& path) {
  std::optional<detail::HeldGitRecord> held =
      detail::TakeGitRecord(path, detail::RecordWait::kUntilFree);
  if (!held) return 0;
  MountPlan plan;
  plan.WriteRoots = RealPaths(held->Record.WriteRoots);
  std::sort(plan.WriteRoots.begin(), plan.WriteRoots.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  if (Result<void> r = detail::EnterConfinementNamespaces(); !r) {
    return EntryFailure(126, "cannot honour the record: namespaces: " + r.error().Message());
  }
  if (Result<void> r = ApplyMounts(plan); !r) {
    return EntryFailure(126, "cannot honour the record: mounts: " + r.error().Message());
  }
  detail::RemoveNewControlFiles(held->Record.Absent);
  detail::DisarmNewRepositories(plan.WriteRoots, held->Record.Known);
  held->Remove();
  return 0;
}

}  // namespace

ConfinementCheck CheckConfinement(const ConfinementPolicy& policy) {
  {
    ForcedUnavailableState& forced = ForcedUnavailable();
    base::MutexLock lock(forced.Mutex);
    if (forced.Reason) return {false, *forced.Reason};
  }
  if (std::string reason = LandlockUnavailableReason(); !reason.empty()) return {false, reason};
  if (!entry_installed.load() || SelfExecutable().empty()) {
    return {false, "this program was started without its confinement entry"};
  }
  if (!detail::SyscallFilterSupported()) {
    return {false, "confinement needs a seccomp filter, which this system does not offer"};
  }
  if (int abi = detail::EffectiveLandlockAbi(policy);
      policy.Network && abi < kAbiScopingAbstractSockets) {
    return {false, fmt::format("keeping a command with network access away from the abstract "
                               "Unix sockets of other programs needs Landlock ABI {} (Linux "
                               "6.12), and this kernel offers ABI {}",
                               kAbiScopingAbstractSockets, abi)};
  }
  if (std::string reason = detail::MountNamespaceUnavailableReason(); !reason.empty()) {
    return {false,
            "keeping the file system read-only outside the write roots and the "
            "command's processes together needs private namespaces, and " +
                reason};
  }
  return {true, ""};
}

std::vector<std::string> ConfinedArgs(const ConfinementPolicy& policy,
                                      const std::vector<std::string>& argv) {
  std::vector<std::string> args = {SelfExecutable(), detail::kConfinedEntryMarker};
  auto add = [&args](const char* flag, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      args.push_back(flag);
      args.push_back(path);
    }
  };
  add("--write", policy.WriteRoots);
  add("--protect", policy.ProtectedRoots);
  add("--forbid-read", policy.ForbidRead);
  add("--read", policy.ReadRoots);
  add("--unix-socket", policy.UnixSockets);
  if (!policy.GitRecord.empty()) add("--git-record", {policy.GitRecord});
  if (policy.Network) args.push_back("--network");
  if (policy.MaxLandlockAbi > 0) {
    args.push_back("--landlock-abi");
    args.push_back(std::to_string(policy.MaxLandlockAbi));
  }
  args.push_back("--");
  args.insert(args.end(), argv.begin(), argv.end());
  return args;
}

std::string NewGitRecordPath(const std::string& folder) {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return base::JoinPath({folder, fmt::format("{}-{}-{}{}", ::getpid(), counter.fetch_add(1), now,
                                             detail::kGitRecordSuffix)});
}

std::vector<std::string> FinishArgs(const std::string& record) {
  return {SelfExecutable(), detail::kConfinedEntryMarker, "--finish", record};
}

void FinishConfinedCommand(const std::string& record) {
  struct stat st {};
  // The entry removes its record when it ends normally: nothing is left.
  if (record.empty() || ::lstat(record.c_str(), &st) != 0) return;
  if (!entry_installed.load() || SelfExecutable().empty()) return;
  std::vector<std::string> args = FinishArgs(record);
  std::shared_ptr<proc::Command> cmd =
      proc::NewCommand(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  // When it cannot run, the record stays for the next command to honour.
  if (cmd->Start()) (void)cmd->Wait();
}

std::vector<std::string> LeftGitRecords(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string path = it->path().string();
    if (!path.ends_with(detail::kGitRecordSuffix)) continue;
    if (detail::TakeGitRecord(path, detail::RecordWait::kNever)) left.push_back(std::move(path));
  }
  return left;
}

void HonourLeftGitRecords(const std::string& folder) {
  for (const std::string& record : LeftGitRecords(folder)) FinishConfinedCommand(record);
}

namespace detail {

ScopedConfinementUnavailable::ScopedConfinementUnavailable(std::string reason) {
  ForcedUnavailableState& forced = ForcedUnavailable();
  base::MutexLock lock(forced.Mutex);
  forced.Reason = std::move(reason);
}

ScopedConfinementUnavailable::~ScopedConfinementUnavailable() {
  ForcedUnavailableState& forced = ForcedUnavailable();
  base::MutexLock lock(forced.Mutex);
  forced.Reason.reset();
}

Result<ConfinementPolicy> ParseConfinedArgs(const std::vector<std::string>& args,
                                            std::vector<std::string>* command) {
  ConfinementPolicy policy;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--") {
      ++i;
      break;
    }
    if (flag == "--network") {
      policy.Network = true;
      continue;
    }
    if (flag == "--landlock-abi") {
      if (i + 1 >= args.size()) return base::Failf("option {} needs a number", flag);
      const std::string& text = args[++i];
      auto [end, ec] =
          std::from_chars(text.data(), text.data() + text.size(), policy.MaxLandlockAbi);
      if (ec != std::errc() || end != text.data() + text.size() || policy.MaxLandlockAbi < 1) {
        return base::Failf("option {} needs a positive number, not {}", flag, text);
      }
      continue;
    }
    std::vector<std::string>* list = flag == "--write"         ? &policy.WriteRoots
                                     : flag == "--protect"     ? &policy.ProtectedRoots
                                     : flag == "--forbid-read" ? &policy.ForbidRead
                                     : flag == "--read"        ? &policy.ReadRoots
                                     : flag == "--unix-socket" ? &policy.UnixSockets
                                                               : nullptr;
    if (flag == "--git-record") {
      if (i + 1 >= args.size()) return base::Failf("option {} needs a path", flag);
      policy.GitRecord = args[++i];
      continue;
    }
    if (list == nullptr) return base::Failf("unknown option {}", flag);
    if (i + 1 >= args.size()) return base::Failf("option {} needs a path", flag);
    list->push_back(args[++i]);
  }
  command->assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  if (command->empty()) return base::Failf("no command to run");
  return policy;
}

}  // namespace detail

std::optional<int> RunConfinedEntryIfRequested(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != detail::kConfinedEntryMarker) {
    entry_installed.store(true);
    return std::nullopt;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  if (args.size() == 2 && args[0] == "--finish") ::_exit(RunFinish(args[1]));
  std::vector<std::string> command;
  Result<ConfinementPolicy> policy = detail::ParseConfinedArgs(args, &command);
  // The entry ends here, without the exit handlers of a normal return:
  // nothing of the program's own runs in the confined tree's stead.
  if (!policy) ::_exit(EntryFailure(126, policy.error().Message()));
  ::_exit(RunEntry(*policy, command));
}

}  // namespace quillmar::sandbox
