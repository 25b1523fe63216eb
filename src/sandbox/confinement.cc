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
#include "sandbox/confinement_steps.h"
#include "sandbox/write_path.h"

namespace quillmar::sandbox {
namespace {

using base::Fail;
using base::Result;

std::atomic<bool> entryInstalled{false};

struct ForcedUnavailable {
  std::mutex mutex;  // guards reason
  std::optional<std::string> reason;
};
ForcedUnavailable& forcedUnavailable() {
  static auto* instance = new ForcedUnavailable();
  return *instance;
}

// The program's own executable, for re-executing it as the entry.
const std::string& selfExecutable() {
  static const std::string path = [] {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return std::string();
    std::string resolved(buffer, static_cast<size_t>(n));
    // The file was replaced or removed since the program started.
    if (resolved.ends_with(" (deleted)")) return std::string();
    return resolved;
  }();
  return path;
}

std::string landlockUnavailableReason() {
  long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
  if (version >= 1) return {};
  int err = errno;
  if (err == ENOSYS) return "this Linux kernel is built without Landlock";
  if (err == EOPNOTSUPP) return "Landlock is turned off in this Linux kernel's boot settings";
  return fmt::format("this Linux kernel does not offer Landlock ({})", ::strerror(err));
}

bool needsMountNamespace(const ConfinementPolicy& policy) {
  if (!policy.forbid_read.empty()) return true;
  for (const std::string& protectedRoot : policy.protected_roots) {
    for (const std::string& root : policy.write_roots) {
      if (PathWithin(root, protectedRoot) || PathWithin(protectedRoot, root)) return true;
    }
  }
  return false;
}

std::string realPathOrEmpty(const std::string& path) {
  Result<std::string> resolved = base::EvalSymlinks(path);
  return resolved ? *resolved : std::string();
}

int entryFailure(int code, std::string_view message) {
  std::string line = fmt::format("quillmar sandbox: {}\n", message);
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  return code;
}

}  // namespace

ConfinementCheck CheckConfinement(const ConfinementPolicy& policy) {
  {
    ForcedUnavailable& forced = forcedUnavailable();
    std::lock_guard lock(forced.mutex);
    if (forced.reason) return {false, *forced.reason};
  }
  if (std::string reason = landlockUnavailableReason(); !reason.empty()) return {false, reason};
  if (!entryInstalled.load() || selfExecutable().empty()) {
    return {false, "this program was started without its confinement entry"};
  }
  if (!policy.network && !detail::networkFilterSupported()) {
    return {false, "closing the network needs a seccomp filter, which this system does not offer"};
  }
  if (needsMountNamespace(policy)) {
    if (std::string reason = detail::mountNamespaceUnavailableReason(); !reason.empty()) {
      return {false, "hiding forbidden read roots and protecting state folders needs a private "
                     "mount namespace, and " +
                         reason};
    }
  }
  return {true, ""};
}

std::vector<std::string> ConfinedArgs(const ConfinementPolicy& policy,
                                      const std::vector<std::string>& argv) {
  std::vector<std::string> args = {selfExecutable(), detail::kConfinedEntryMarker};
  auto add = [&args](const char* flag, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      args.push_back(flag);
      args.push_back(path);
    }
  };
  add("--write", policy.write_roots);
  add("--protect", policy.protected_roots);
  add("--forbid-read", policy.forbid_read);
  add("--read", policy.read_roots);
  if (policy.network) args.push_back("--network");
  args.push_back("--");
  args.insert(args.end(), argv.begin(), argv.end());
  return args;
}

namespace detail {

ScopedConfinementUnavailable::ScopedConfinementUnavailable(std::string reason) {
  ForcedUnavailable& forced = forcedUnavailable();
  std::lock_guard lock(forced.mutex);
  forced.reason = std::move(reason);
}

ScopedConfinementUnavailable::~ScopedConfinementUnavailable() {
  ForcedUnavailable& forced = forcedUnavailable();
  std::lock_guard lock(forced.mutex);
  forced.reason.reset();
}

Result<ConfinementPolicy> parseConfinedArgs(const std::vector<std::string>& args,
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
      policy.network = true;
      continue;
    }
    std::vector<std::string>* list = flag == "--write"         ? &policy.write_roots
                                     : flag == "--protect"     ? &policy.protected_roots
                                     : flag == "--forbid-read" ? &policy.forbid_read
                                     : flag == "--read"        ? &policy.read_roots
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

Result<void> applyConfinement(const ConfinementPolicy& policy) {
  int abi = LandlockAbi();
  if (abi < 1) return base::Failf("{}", landlockUnavailableReason());
  if (needsMountNamespace(policy)) {
    if (Result<void> r = enterPrivateMountNamespace(); !r) {
      return Fail(base::Wrap(r.error(), "private mount namespace"));
    }
    for (const std::string& path : policy.protected_roots) {
      std::string real = realPathOrEmpty(path);
      if (real.empty()) continue;
      if (Result<void> r = makeReadOnly(real); !r) return r;
    }
    for (const std::string& path : policy.forbid_read) {
      std::string real = realPathOrEmpty(path);
      if (real.empty()) continue;
      if (Result<void> r = hidePath(real); !r) return r;
    }
  }
  if (Result<void> r = restrictWithLandlock(policy, abi); !r) {
    return Fail(base::Wrap(r.error(), "landlock"));
  }
  if (!policy.network) {
    if (Result<void> r = installNetworkFilter(); !r) {
      return Fail(base::Wrap(r.error(), "network filter"));
    }
  }
  return {};
}

}  // namespace detail

std::optional<int> RunConfinedEntryIfRequested(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != detail::kConfinedEntryMarker) {
    entryInstalled.store(true);
    return std::nullopt;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  std::vector<std::string> command;
  Result<ConfinementPolicy> policy = detail::parseConfinedArgs(args, &command);
  if (!policy) return entryFailure(126, policy.error().Message());
  if (Result<void> applied = detail::applyConfinement(*policy); !applied) {
    return entryFailure(126, "cannot confine the command: " + applied.error().Message());
  }
  Result<std::string> program = proc::LookPath(command[0]);
  if (!program) return entryFailure(127, program.error().Message());
  std::vector<char*> execArgs;
  for (std::string& arg : command) execArgs.push_back(arg.data());
  execArgs.push_back(nullptr);
  ::execv(program->c_str(), execArgs.data());
  return entryFailure(127, fmt::format("exec {}: {}", *program, ::strerror(errno)));
}

}  // namespace quillmar::sandbox
