#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "base/unique_fd.h"
#include "sandbox/confinement_steps.h"

namespace quillmar::sandbox {
namespace {

using base::Fail;
using base::Result;

// The kernel's Landlock interface, declared here because the system headers
// of older distributions predate its later versions. The layout is part of
// the kernel's stable ABI.
struct RulesetAttr {
  uint64_t HandledAccessFs;
  uint64_t HandledAccessNet;  // ABI 4
  uint64_t Scoped;            // ABI 6
};
struct __attribute__((packed)) PathBeneathAttr {
  uint64_t AllowedAccess;
  int32_t ParentFd;
};
constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kFsExecute = 1ull << 0;
constexpr uint64_t kFsWriteFile = 1ull << 1;
constexpr uint64_t kFsReadFile = 1ull << 2;
constexpr uint64_t kFsReadDir = 1ull << 3;
constexpr uint64_t kFsRemoveDir = 1ull << 4;
constexpr uint64_t kFsRemoveFile = 1ull << 5;
constexpr uint64_t kFsMakeChar = 1ull << 6;
constexpr uint64_t kFsMakeDir = 1ull << 7;
constexpr uint64_t kFsMakeReg = 1ull << 8;
constexpr uint64_t kFsMakeSock = 1ull << 9;
constexpr uint64_t kFsMakeFifo = 1ull << 10;
constexpr uint64_t kFsMakeBlock = 1ull << 11;
constexpr uint64_t kFsMakeSym = 1ull << 12;
constexpr uint64_t kFsRefer = 1ull << 13;     // ABI 2
constexpr uint64_t kFsTruncate = 1ull << 14;  // ABI 3
constexpr uint64_t kFsIoctlDev = 1ull << 15;  // ABI 5
constexpr uint64_t kNetBindTcp = 1ull << 0;   // ABI 4
constexpr uint64_t kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ull << 1;              // ABI 6

// Landlock is reached through raw system calls: glibc has no wrappers.
long LandlockCreateRuleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
  return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}
long LandlockAddRule(int ruleset, int type, const void* attr, uint32_t flags) {
  return ::syscall(SYS_landlock_add_rule, ruleset, type, attr, flags);
}
long LandlockRestrictSelf(int ruleset, uint32_t flags) {
  return ::syscall(SYS_landlock_restrict_self, ruleset, flags);
}

constexpr uint64_t kReadAccess = kFsExecute | kFsReadFile | kFsReadDir;
// Rights that Landlock accepts on a rule for a file rather than a directory.
constexpr uint64_t kFileAccess = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate;

// Every write right this ABI can govern; device nodes are among them but
// never granted (see GrantedWriteAccess).
uint64_t HandledWriteAccess(int abi) {
  uint64_t access = kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeChar | kFsMakeDir |
                    kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
  if (abi >= 2) access |= kFsRefer;
  if (abi >= 3) access |= kFsTruncate;
  // Handled and granted nowhere: no ioctl on a device opened after the
  // restriction (the terminal's among them).
  if (abi >= 5) access |= kFsIoctlDev;
  return access;
}

// What a write root grants: everything handled except device nodes and
// device ioctls.
uint64_t GrantedWriteAccess(int abi) {
  return HandledWriteAccess(abi) & ~(kFsMakeChar | kFsMakeBlock | kFsIoctlDev);
}

// Directories programs need to read to start at all, when reads are limited.
constexpr const char* kSystemReadDirs[] = {"/bin", "/sbin", "/usr",  "/lib", "/lib32", "/lib64",
                                           "/libx32", "/etc", "/opt", "/dev", "/proc", "/sys",
                                           "/run"};
// Device files that shell redirections write to.
constexpr const char* kWritableDevices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty"};

// Grants access beneath path; a path that does not exist gets no rule.
Result<void> AllowPath(int ruleset, const std::string& path, uint64_t access) {
  base::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return {};
    return Fail(base::OsErrorFrom("open", path));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(base::OsErrorFrom("stat", path));
  if (!S_ISDIR(st.st_mode)) access &= kFileAccess;
  if (access == 0) return {};
  PathBeneathAttr rule{};
  rule.AllowedAccess = access;
  rule.ParentFd = fd.Get();
  if (LandlockAddRule(ruleset, kRulePathBeneath, &rule, 0) != 0) {
    return Fail(base::OsErrorFrom("landlock_add_rule", path));
  }
  return {};
}

}  // namespace

int LandlockAbi() {
  static const int kAbi = [] {
    long version = LandlockCreateRuleset(nullptr, 0, kCreateRulesetVersion);
    return version < 0 ? 0 : static_cast<int>(version);
  }();
  return kAbi;
}

namespace detail {
int EffectiveLandlockAbi(const ConfinementPolicy& policy) {
  int abi = LandlockAbi();
  if (policy.MaxLandlockAbi > 0 && policy.MaxLandlockAbi < abi) return policy.MaxLandlockAbi;
  return abi;
}

Result<void> RestrictWithLandlock(const ConfinementPolicy& policy, int abi) {
  const bool limit_reads = !policy.ReadRoots.empty();
  const uint64_t write = GrantedWriteAccess(abi);
  const uint64_t handled_fs = HandledWriteAccess(abi) | (limit_reads ? kReadAccess : 0);

  RulesetAttr attr{};
  attr.HandledAccessFs = handled_fs;
  // Older kernels refuse a larger structure, so pass only what they know.
  size_t attr_size = sizeof(uint64_t);
  if (abi >= 4) {
    if (!policy.Network) attr.HandledAccessNet = kNetBindTcp | kNetConnectTcp;
    attr_size = 2 * sizeof(uint64_t);
  }
  if (abi >= 6) {
    // No signal to, and no abstract socket of, a process outside the
    // confined tree.
    attr.Scoped = kScopeAbstractUnixSocket | kScopeSignal;
    attr_size = sizeof(RulesetAttr);
  }
  base::UniqueFd ruleset(static_cast<int>(LandlockCreateRuleset(&attr, attr_size, 0)));
  if (!ruleset.Valid()) return Fail(base::OsErrorFrom("landlock_create_ruleset"));

  const uint64_t read_if_limited = limit_reads ? kReadAccess : 0;
  for (const std::string& root : policy.WriteRoots) {
    if (Result<void> r = AllowPath(ruleset.Get(), root, write | read_if_limited); !r) return r;
  }
  for (const char* device : kWritableDevices) {
    uint64_t access = kFsWriteFile | read_if_limited;
    if (abi >= 3) access |= kFsTruncate;
    if (Result<void> r = AllowPath(ruleset.Get(), device, access); !r) return r;
  }
  if (limit_reads) {
    for (const std::string& root : policy.ReadRoots) {
      if (Result<void> r = AllowPath(ruleset.Get(), root, kReadAccess); !r) return r;
    }
    for (const char* dir : kSystemReadDirs) {
      if (Result<void> r = AllowPath(ruleset.Get(), dir, kReadAccess); !r) return r;
    }
  }

  if (LandlockRestrictSelf(ruleset.Get(), 0) != 0) {
    return Fail(base::OsErrorFrom("landlock_restrict_self"));
  }
  return {};
}

}  // namespace detail
}  // namespace quillmar::sandbox
