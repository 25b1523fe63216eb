// How one shell command, or a process started for an MCP server, is to be
// confined (Spec), and the argument list that runs it so. On this platform
// "enforce" confines for real (see confinement.h); when the machine cannot
// enforce a specification the command comes back unconfined and callers
// decide through the escape approval (escape.h) whether it may run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shells/shell.h"

namespace quillmar::sandbox {

struct Spec {
  // "enforce" demands confinement; anything else (normally "off") does not.
  std::string Mode;
  std::vector<std::string> WriteRoots;
  // When non-empty, reads are limited to these (and the system directories
  // programs need).
  std::vector<std::string> ReadRoots;
  // Write roots of an application-container confinement, which this
  // platform does not have; writes here are always limited to WriteRoots.
  std::vector<std::string> AppContainerWriteRoots;
  bool DirectWrites = false;
  // Files and directories the command must not read or list.
  std::vector<std::string> ForbidReadRoots;
  bool Network = false;
  // Writes limited to the write roots alone, which confinement here always is.
  bool MinimalWrites = false;
  shells::Shell Shell;
  std::string SessionTemp;
  // Directories that stay unwritable inside the write roots.
  std::vector<std::string> ProtectedWriteRoots;
  // Unix sockets outside the write roots that a command with open network
  // may connect to (the configuration names them); all others are covered.
  std::vector<std::string> UnixSockets;
  // The folder of the records that let a killed command's repositories be
  // disarmed after it (see FinishConfinedCommand); a folder of the user's
  // own outside the write roots. Empty: a command's repositories are
  // disarmed only when it ends normally.
  std::string GitRecordDir;

  // Exactly "enforce" (letter case significant, nothing trimmed).
  bool Enforce() const { return Mode == "enforce"; }

  friend bool operator==(const Spec&, const Spec&) = default;
};

struct PreparedCommand {
  std::vector<std::string> Args;
  bool Confined = false;
  std::string SessionTemp;
  // TMPDIR, TMP and TEMP set to the session temporary directory; empty
  // without one.
  std::vector<std::string> Env;
  // The confined command's record: hand it to FinishConfinedCommand once the
  // command's process has ended. Empty without one.
  std::string GitRecord;
};

struct ConfinedCommand {
  std::vector<std::string> Args;
  bool Confined = false;
  std::string GitRecord;  // as in PreparedCommand
};

// The argument list that runs command with shell under spec: confined when
// spec enforces and this machine can; the shell's plain argument list
// otherwise. Records that earlier commands left in spec's record folder
// are honoured first.
ConfinedCommand Command(const shells::Shell& shell, std::string_view command, const Spec& spec);

// The same for a ready argument list (search programs), with the session
// temporary directory's environment.
PreparedCommand PrepareArgs(const std::vector<std::string>& args, std::string_view session_temp,
                            const Spec& spec);

// "TMPDIR", "TMP" and "TEMP" mapped to the directory; none when it is empty.
std::optional<std::map<std::string, std::string>> SessionTempEnvMap(std::string_view dir);
// The same as NAME=value entries in that order; empty without a directory.
std::vector<std::string> SessionTempEnv(std::string_view dir);

// Why this machine cannot enforce spec; empty when it can.
std::string UnavailableReason(const Spec& spec);

// The command demanded confinement that cannot be given and nobody approved
// running it unconfined.
class UnavailableError : public base::ErrorBase {
 public:
  explicit UnavailableError(std::string reason) : reason_(std::move(reason)) {}
  // The refusal to run unconfined, with the reason this host cannot confine.
  std::string Message() const override;
  const std::string& Reason() const { return reason_; }

  static constexpr std::string_view FailureCode() { return "sandbox_unavailable"; }
  static constexpr std::string_view FailureCategory() { return "runtime"; }
  static constexpr std::string_view FailureSeverity() { return "error"; }
  static constexpr bool FailureRetryable() { return false; }

 private:
  std::string reason_;
};

// How far an approval reaches: "session", "project", anything else one call.
using ApprovalScope = std::string;

}  // namespace quillmar::sandbox
