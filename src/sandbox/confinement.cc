#include "sandbox/confinement.h"

#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <climits>
#include <cstdio>

#include <fmt/format.h>

#include "base/path.h"
#include "proc/look_path.h"
#include "sandbox/confinement_internal.h"
#include "sandbox/confinement_steps.h"
#include "sandbox/write_path.h"

namespace quillmar::sandbox {
namespace {

using base::Fail;
using base::Result;

std::atomic<bool> entry_installed{false};

struct ForcedUnavailableState {
  std::mutex Mutex;  // guards Reason
  std::optional<std::string> Reason;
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

bool NeedsMountNamespace(const ConfinementPolicy& policy) {
  if (!policy.ForbidRead.empty()) return true;
  for (const std::string& protected_root : policy.ProtectedRoots) {
    for (const std::string& root : policy.WriteRoots) {
      if (PathWithin(root, protected_root) || PathWithin(protected_root, root)) return true;
    }
  }
  return false;
}

std::string RealPathOrEmpty(const std::string& path) {
  Result<std::string> resolved = base::EvalSymlinks(path);
  return resolved ? *resolved : std::string();
}

int EntryFailure(int code, std::string_view message) {
  std::string line = fmt::format("quillmar sandbox: {}\n", message);
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  return code;
}

}  // namespace

ConfinementCheck CheckConfinement(const ConfinementPolicy& policy) {
  {
    ForcedUnavailableState& forced = ForcedUnavailable();
    std::lock_guard lock(forced.Mutex);
    if (forced.Reason) return {false, *forced.Reason};
  }
  if (std::string reason = LandlockUnavailableReason(); !reason.empty()) return {false, reason};
  if (!entry_installed.load() || SelfExecutable().empty()) {
    return {false, "this program was started without its confinement entry"};
  }
  if (!policy.Network && !detail::NetworkFilterSupported()) {
    return {false, "closing the network needs a seccomp filter, which this system does not offer"};
  }
  if (NeedsMountNamespace(policy)) {
    if (std::string reason = detail::MountNamespaceUnavailableReason(); !reason.empty()) {
      return {false, "hiding forbidden read roots and protecting state folders needs a private "
                     "mount namespace, and " +
                         reason};
    }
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
  if (policy.Network) args.push_back("--network");
  args.push_back("--");
  args.insert(args.end(), argv.begin(), argv.end());
  return args;
}

namespace detail {

ScopedConfinementUnavailable::ScopedConfinementUnavailable(std::string reason) {
  ForcedUnavailableState& forced = ForcedUnavailable();
  std::lock_guard lock(forced.Mutex);
  forced.Reason = std::move(reason);
}

ScopedConfinementUnavailable::~ScopedConfinementUnavailable() {
  ForcedUnavailableState& forced = ForcedUnavailable();
  std::lock_guard lock(forced.Mutex);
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
    std::vector<std::string>* list = flag == "--write"         ? &policy.WriteRoots
                                     : flag == "--protect"     ? &policy.ProtectedRoots
                                     : flag == "--forbid-read" ? &policy.ForbidRead
                                     : flag == "--read"        ? &policy.ReadRoots
                                                               : nullptr;
    if (list == nullptr) return base::Failf("unknown option {}", flag);
    if (i + 1 >= args.size()) return base::Failf("option {} needs a path", flag);
    list->push_back(args[++i]);
  }
  command->assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())),
                  args.end());
  if (command->empty()) return base::Failf("no command to run");
  return policy;
}

Result<void> ApplyConfinement(const ConfinementPolicy& policy) {
  int abi = LandlockAbi();
  if (abi < 1) return base::Failf("{}", LandlockUnavailableReason());
  if (NeedsMountNamespace(policy)) {
    if (Result<void> r = EnterPrivateMountNamespace(); !r) {
      return Fail(base::Wrap(r.error(), "private mount namespace"));
    }
    for (const std::string& path : policy.ProtectedRoots) {
      std::string real = RealPathOrEmpty(path);
      if (real.empty()) continue;
      if (Result<void> r = MakeReadOnly(real); !r) return r;
    }
    for (const std::string& path : policy.ForbidRead) {
      std::string real = RealPathOrEmpty(path);
      if (real.empty()) continue;
      if (Result<void> r = HidePath(real); !r) return r;
    }
  }
  if (Result<void> r = RestrictWithLandlock(policy, abi); !r) {
    return Fail(base::Wrap(r.error(), "landlock"));
  }
  if (!policy.Network) {
    if (Result<void> r = InstallNetworkFilter(); !r) {
      return Fail(base::Wrap(r.error(), "network filter"));
    }
  }
  return {};
}

}  // namespace detail

std::optional<int> RunConfinedEntryIfRequested(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != detail::kConfinedEntryMarker) {
    entry_installed.store(true);
    return std::nullopt;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  std::vector<std::string> command;
  Result<ConfinementPolicy> policy = detail::ParseConfinedArgs(args, &command);
  if (!policy) return EntryFailure(126, policy.error().Message());
  if (Result<void> applied = detail::ApplyConfinement(*policy); !applied) {
    return EntryFailure(126, "cannot confine the command: " + applied.error().Message());
  }
  Result<std::string> program = proc::LookPath(command[0]);
  if (!program) return EntryFailure(127, program.error().Message());
  std::vector<char*> exec_args;
  for (std::string& arg : command) exec_args.push_back(arg.data());
  exec_args.push_back(nullptr);
  ::execv(program->c_str(), exec_args.data());
  return EntryFailure(127, fmt::format("exec {}: {}", *program, ::strerror(errno)));
}

}  // namespace quillmar::sandbox
