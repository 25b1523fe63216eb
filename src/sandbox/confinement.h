// Operating-system confinement of one command on Linux. The command runs
// through an entry of this same program (re-executed with a marker
// argument) that confines itself and then executes the command:
//   - writes are limited to the write roots with Landlock;
//   - forbidden read roots are hidden and protected roots made read-only in
//     a private mount namespace (Landlock cannot express "deny below an
//     allowed directory");
//   - when the network is closed, Landlock denies TCP bind/connect where
//     its ABI offers it and a seccomp filter refuses new IPv4, IPv6 and
//     packet sockets.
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

// The program's main() calls this first. When argv asks for the confinement
// entry it confines the process and executes the command, returning only an
// exit code on failure (126: could not confine, 127: could not execute);
// otherwise it notes that the entry is installed and returns nullopt.
std::optional<int> RunConfinedEntryIfRequested(int argc, char** argv);

// The Landlock ABI version of the running kernel, 0 when it offers none.
int LandlockAbi();

}  // namespace quillmar::sandbox
