#include "sandbox/sandbox.h"

#include "sandbox/confinement.h"

namespace quillmar::sandbox {
namespace {

constexpr const char* kTempVariables[] = {"TMPDIR", "TMP", "TEMP"};

ConfinementPolicy PolicyFor(const Spec& spec, std::string_view session_temp) {
  ConfinementPolicy policy;
  policy.WriteRoots = spec.WriteRoots;
  if (!session_temp.empty()) policy.WriteRoots.emplace_back(session_temp);
  policy.ProtectedRoots = spec.ProtectedWriteRoots;
  policy.ForbidRead = spec.ForbidReadRoots;
  policy.ReadRoots = spec.ReadRoots;
  policy.Network = spec.Network;
  policy.UnixSockets = spec.UnixSockets;
  return policy;
}

ConfinedCommand Confine(std::vector<std::string> argv, std::string_view session_temp,
                        const Spec& spec) {
  if (!spec.Enforce()) return {std::move(argv), false};
  ConfinementPolicy policy = PolicyFor(spec, session_temp);
  if (!CheckConfinement(policy).Available) return {std::move(argv), false};
  if (!spec.GitRecordDir.empty()) {
    // A program that died left these: disarm before anything runs again.
    HonourLeftGitRecords(spec.GitRecordDir);
    policy.GitRecord = NewGitRecordPath(spec.GitRecordDir);
  }
  std::string record = policy.GitRecord;
  return {ConfinedArgs(policy, argv), true, std::move(record)};
}

}  // namespace

ConfinedCommand Command(const shells::Shell& shell, std::string_view command, const Spec& spec) {
  return Confine(shell.Argv(command), spec.SessionTemp, spec);
}

PreparedCommand PrepareArgs(const std::vector<std::string>& args, std::string_view session_temp,
                            const Spec& spec) {
  ConfinedCommand confined = Confine(args, session_temp, spec);
  return {std::move(confined.Args), confined.Confined, std::string(session_temp),
          SessionTempEnv(session_temp), std::move(confined.GitRecord)};
}

std::optional<std::map<std::string, std::string>> SessionTempEnvMap(std::string_view dir) {
  if (dir.empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const std::string& entry : SessionTempEnv(dir)) {
    size_t eq = entry.find('=');
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

std::vector<std::string> SessionTempEnv(std::string_view dir) {
  std::vector<std::string> out;
  if (dir.empty()) return out;
  for (const char* name : kTempVariables) out.push_back(std::string(name) + "=" + std::string(dir));
  return out;
}

std::string UnavailableReason(const Spec& spec) {
  return CheckConfinement(PolicyFor(spec, spec.SessionTemp)).Reason;
}

std::string UnavailableError::Message() const {
  std::string text =
      "bash sandbox requested but unavailable on this host; refusing to run unconfined. ";
  text += "This Linux system cannot confine shell commands: ";
  text += reason_.empty() ? "the confinement check failed" : reason_;
  text += ".";
  return text;
}

}  // namespace quillmar::sandbox
