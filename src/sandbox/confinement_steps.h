// The single steps of applying a confinement policy to the calling process,
// each a thin layer over raw system calls.
#pragma once

#include <string>

#include "base/result.h"
#include "sandbox/confinement.h"

namespace quillmar::sandbox::detail {

// Landlock: writes limited to the policy's write roots (and the device
// files shells write to), reads limited to its read roots when it has any,
// TCP bind/connect denied when the network is closed and the ABI offers it.
[[nodiscard]] base::Result<void> RestrictWithLandlock(const ConfinementPolicy& policy, int abi);

// A private mount namespace (with a user namespace when the process lacks
// CAP_SYS_ADMIN), with mount propagation to the host turned off.
[[nodiscard]] base::Result<void> EnterPrivateMountNamespace();
// Covers a directory with an empty read-only file system, or a file with an
// empty read-only file. A missing path is left alone.
[[nodiscard]] base::Result<void> HidePath(const std::string& path);
// Makes a directory tree read-only where it stands. A missing path is left alone.
[[nodiscard]] base::Result<void> MakeReadOnly(const std::string& path);
// Whether this process may create a private mount namespace, tested in a
// short-lived child; empty when it may, else why not.
std::string MountNamespaceUnavailableReason();

// seccomp: new IPv4, IPv6 and packet sockets and io_uring are refused.
[[nodiscard]] base::Result<void> InstallNetworkFilter();
// Whether this kernel accepts the filter (seccomp filters are available).
bool NetworkFilterSupported();

}  // namespace quillmar::sandbox::detail
