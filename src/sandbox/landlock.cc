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
constexpr uint64_t kNetBindTcp = 1ull << 0;   // ABI 4
constexpr uint64_t kNetConnectTcp = 1ull << 1;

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

uint64_t WriteAccess(int abi) {
  uint64_t access = kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeChar | kFsMakeDir |
                    kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
  if (abi >= 2) access |= kFsRefer;
  if (abi >= 3) access |= kFsTruncate;
  return access;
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

Result<void> RestrictWithLandlock(const ConfinementPolicy& policy, int abi) {
  const bool limit_reads = !policy.ReadRoots.empty();
  const uint64_t write = WriteAccess(abi);
  const uint64_t handled_fs = write | (limit_reads ? kReadAccess : 0);

  RulesetAttr attr{};
  attr.HandledAccessFs = handled_fs;
  // Older kernels refuse a larger structure, so pass only what they know.
  size_t attr_size = sizeof(uint64_t);
  if (!policy.Network && abi >= 4) {
    attr.HandledAccessNet = kNetBindTcp | kNetConnectTcp;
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

  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return Fail(base::OsErrorFrom("prctl(PR_SET_NO_NEW_PRIVS)"));
  }
  if (LandlockRestrictSelf(ruleset.Get(), 0) != 0) {
    return Fail(base::OsErrorFrom("landlock_restrict_self"));
  }
  return {};
}

}  // namespace detail
}  // namespace quillmar::sandbox
