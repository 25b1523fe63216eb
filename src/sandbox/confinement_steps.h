// The single steps of applying a confinement policy, each a thin layer over
// raw system calls, and the plans the entry makes before it takes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "sandbox/confinement.h"

namespace quillmar::sandbox::detail {

// The Landlock ABI the policy is confined with: the kernel's, or less when
// the policy caps it.
int EffectiveLandlockAbi(const ConfinementPolicy& policy);

// Landlock: writes limited to the policy's write roots (and the device
// files shells write to), reads limited to its read roots when it has any,
// TCP bind/connect denied when the network is closed, device ioctls refused
// (ABI 5), and signals and abstract sockets kept inside the confined tree
// (ABI 6), each where the ABI offers it.
[[nodiscard]] base::Result<void> RestrictWithLandlock(const ConfinementPolicy& policy, int abi);

// Private mount, process and IPC namespaces (with a user namespace when the
// process lacks CAP_SYS_ADMIN), with mount propagation to the host turned
// off. The next child forked is the first process of the new process
// namespace.
[[nodiscard]] base::Result<void> EnterConfinementNamespaces();
// A detached copy of the mount tree at path, as it is now.
[[nodiscard]] base::Result<base::UniqueFd> CloneMount(const std::string& path);
// Makes every mount of the namespace read-only: data, size, mode, owner,
// times, extended attributes and new nodes alike.
[[nodiscard]] base::Result<void> MakeEverythingReadOnly();
// Mounts a copy made by CloneMount at path.
[[nodiscard]] base::Result<void> AttachMount(const base::UniqueFd& clone, const std::string& path);
// Covers a directory with an empty read-only file system, or a file with an
// empty read-only file. A missing path is left alone.
[[nodiscard]] base::Result<void> HidePath(const std::string& path);
// Covers a file (a socket, say) with the null device.
[[nodiscard]] base::Result<void> CoverWithEmptyFile(const std::string& path);
// Makes path a mount point of its own, so that it cannot be renamed or
// removed. A missing path is left alone.
[[nodiscard]] base::Result<void> PinInPlace(const std::string& path);
// Makes a directory tree or file read-only where it stands. A missing path
// is left alone.
[[nodiscard]] base::Result<void> MakeReadOnly(const std::string& path);
// Mounts a proc file system of the current process namespace over /proc,
// where the kernel allows it.
void MountOwnProc();
// Whether this process may create the namespaces and the read-only view,
// tested in a short-lived child; empty when it may, else why not.
std::string MountNamespaceUnavailableReason();

// Every capability given up for good (bounding, ambient, inheritable,
// permitted and effective sets; root gains none across execve), and
// no_new_privs set.
[[nodiscard]] base::Result<void> DropPrivileges();

// seccomp: TIOCSTI, TIOCLINUX, the kernel keyrings (add_key, request_key,
// keyctl) and userfaultfd (the system call and the device's ioctl) refused
// always; with the network closed, every new socket, socket pairs other
// than stream ones, and io_uring refused.
[[nodiscard]] base::Result<void> InstallSyscallFilter(bool close_network);
// Whether this kernel accepts the filter (seccomp filters are available).
bool SyscallFilterSupported();

// The bound Unix socket files of this network namespace (from
// /proc/net/unix): each path that still names a socket.
std::vector<std::string> BoundUnixSockets();
// The sockets a command with open network must not reach: those outside
// the write roots that the policy does not name.
std::vector<std::string> SocketsToCover(const std::vector<std::string>& sockets,
                                        const std::vector<std::string>& write_roots,
                                        const std::vector<std::string>& allowed);

// What keeps git from running a program a confined command planted, for the
// repositories at and around the write roots (with their linked work trees
// and submodules), as far as it lies inside a write root: the folders that
// must stay where they are (".git" entries, the git folders), the files and
// folders git reads commands or other git folders from (hooks, info and
// modules folders, core.hooksPath, configuration files, "commondir" and
// "gitdir" files, the ".git" files of linked work trees and submodules), to
// be made read-only, and the control files a git folder lacks, which git
// would honour if they appeared. Missing hooks and info folders are created
// first (following no link), so that they can be made read-only.
struct GitControl {
  std::vector<std::string> Pinned;
  std::vector<std::string> ReadOnly;
  std::vector<std::string> Absent;
  // Every ".git" entry and git folder that existed before the command,
  // inside the write roots or not: what is not among them afterwards is
  // a repository the command made.
  std::vector<std::string> Known;
};
GitControl GitControlPaths(const std::vector<std::string>& write_roots);
// Removes those of the absent control files that exist now, following no
// link: what a confined command planted is gone before the next git call.
void RemoveNewControlFiles(const std::vector<std::string>& absent);
// Repositories that appeared in the write roots while the command ran (a
// ".git" entry or a bare git folder found as GitControlPaths searches, not
// among known) are treated as planted before any git call reaches them: a
// ".git" link is removed, and each new git folder they use inside the write
// roots (with its submodules and linked work trees) keeps only the sample
// hooks and the configuration keys that name no program (see
// HarmlessGitConfig). The files of known repositories are left alone.
void DisarmNewRepositories(const std::vector<std::string>& write_roots,
                           const std::vector<std::string>& known);
// The lines of a git configuration text that set only plain data: the
// repository's format and file-system flags, remotes' addresses and refs
// and branches' upstreams. Everything else (includes, hooks paths, drivers,
// filters, helpers, aliases, other work trees, continued lines) is dropped.
std::string HarmlessGitConfig(std::string_view text);

}  // namespace quillmar::sandbox::detail
