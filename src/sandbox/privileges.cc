#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sandbox/confinement_steps.h"

namespace quillmar::sandbox::detail {

base::Result<void> DropPrivileges() {
  // The bounding set first: emptying it needs CAP_SETPCAP, which the last
  // step gives up. With it empty, not even a root command regains a
  // capability by executing a program.
  // Dropping twice (a process forked from one that dropped already) needs
  // nothing more: what is gone is skipped.
  for (int cap = 0; cap <= 63; ++cap) {
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 1) continue;
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      return base::Fail(base::OsErrorFrom("prctl(PR_CAPBSET_DROP)"));
    }
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return base::Fail(base::OsErrorFrom("prctl(PR_CAP_AMBIENT_CLEAR_ALL)"));
  }
  // User id 0 keeps no special standing across execve either.
  constexpr unsigned long kSecureBits =
      SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED;
  if (::prctl(PR_GET_SECUREBITS, 0, 0, 0, 0) != static_cast<int>(kSecureBits) &&
      ::prctl(PR_SET_SECUREBITS, kSecureBits, 0, 0, 0) != 0) {
    return base::Fail(base::OsErrorFrom("prctl(PR_SET_SECUREBITS)"));
  }
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct none[2]{};
  if (::syscall(SYS_capset, &header, none) != 0) return base::Fail(base::OsErrorFrom("capset"));
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return base::Fail(base::OsErrorFrom("prctl(PR_SET_NO_NEW_PRIVS)"));
  }
  return {};
}

}  // namespace quillmar::sandbox::detail
