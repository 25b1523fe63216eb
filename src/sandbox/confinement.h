// Operating-system confinement of one command on Linux. The command runs
// through an entry of this same program (re-executed with a marker
// argument) that confines itself and then executes the command:
//   - in private user, mount, process and IPC namespaces, the whole file
//     system is read-only except the write roots; protected roots and the
//     git control files of the repositories there (see GitControlPaths)
//     stay read-only, forbidden read roots are hidden; with the network
//     open, Unix sockets outside the write roots that the policy does not
//     name are covered;
//   - the command is a child of the namespace's first process, in a
//     session of its own without a controlling terminal: when the command
//     ends or the entry is killed, every process of the namespace ends;
//   - every capability is dropped, no_new_privs is set, Landlock limits
//     writes (and reads, with read roots), device ioctls, signals and
//     abstract sockets where its ABI offers them;
//   - a seccomp filter refuses TIOCSTI and TIOCLINUX, the kernel keyrings
//     and userfaultfd and, with the network closed, every new socket but
//     stream socket pairs, and io_uring;
//   - git control files the command created where git would honour them
//     are removed when it ends, and repositories it created keep no hook
//     and no configuration that names a program; with a record (see
//     ConfinementPolicy::GitRecord) this holds too when the command or the
//     program is killed.
// Support is detected at run time; a policy this machine cannot enforce is
// reported unavailable with the reason, never run half-confined.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmar::sandbox {

struct ConfinementPolicy {
  std::vector<std::string> WriteRoots;
  // Directories that stay unwritable even inside a write root.
  std::vector<std::string> ProtectedRoots;
  // Files and directories the command must not read or list.
  std::vector<std::string> ForbidRead;
  // When non-empty, reads are limited to these, the write roots and the
  // system directories programs need to run.
  std::vector<std::string> ReadRoots;
  bool Network = false;
  // Unix sockets outside the write roots that a command with open network
  // may still connect to.
  std::vector<std::string> UnixSockets;
  // For tests: confine with at most this Landlock ABI, as on an older
  // kernel; 0 uses what the kernel offers.
  int MaxLandlockAbi = 0;
  // Where the command's record is kept while it runs (see NewGitRecordPath),
  // so that the repositories it makes are disarmed however it ends; empty:
  // only when it ends normally.
  std::string GitRecord;
};

struct ConfinementCheck {
  bool Available = false;
  // Why the policy cannot be enforced here; empty when available.
  std::string Reason;
};

// Whether this machine and program can enforce the policy.
ConfinementCheck CheckConfinement(const ConfinementPolicy& policy);

// The argument list that runs argv confined by the policy (the program's own
// executable, the marker and the policy, then argv).
std::vector<std::string> ConfinedArgs(const ConfinementPolicy& policy,
                                      const std::vector<std::string>& argv);

// A new record's path in folder: a folder of this user's own, outside every
// write root (or protected there), made with mode 0700 when missing.
std::string NewGitRecordPath(const std::string& folder);
// After a confined command's process has ended, however it ended (killed on
// a timeout or a cancel among them): when its entry could not disarm the
// repositories the command made, does so now, once every process of the
// command is gone. Runs the program's entry, confined to the command's
// write roots; returns when it is done. A record it cannot honour now stays
// for HonourLeftGitRecords.
void FinishConfinedCommand(const std::string& record);
// The argument list FinishConfinedCommand runs.
std::vector<std::string> FinishArgs(const std::string& record);
// The records in folder that a program which died left behind: neither
// held by a live entry nor belonging to a command that still runs.
std::vector<std::string> LeftGitRecords(const std::string& folder);
// Honours each of them.
void HonourLeftGitRecords(const std::string& folder);

// The program's main() calls this first. When argv asks for the confinement
// entry it runs the command confined and ends the process as the command
// ended (exit 126: could not confine, 127: could not execute); otherwise it
// notes that the entry is installed and returns nullopt.
std::optional<int> RunConfinedEntryIfRequested(int argc, char** argv);

// The Landlock ABI version of the running kernel, 0 when it offers none.
int LandlockAbi();

}  // namespace quillmar::sandbox
