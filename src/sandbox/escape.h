// Escape approval: when a command must be confined and cannot be, the
// caller asks an approver (carried by the call's context) whether it may run
// unconfined. Without that approval the command fails with UnavailableError.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "sandbox/sandbox.h"

namespace quillmar::sandbox {

struct EscapeRequest {
  std::string Command;
  std::string Args;  // the tool call's arguments as raw JSON text
  std::string Reason;
};

struct EscapeDecision {
  bool Approved = false;
  std::string DenialMessage;
};

class EscapeApprover {
 public:
  virtual ~EscapeApprover() = default;
  // Whether the command may run unconfined; an error ends the call.
  [[nodiscard]] virtual base::Result<EscapeDecision> ApproveSandboxEscape(
      const base::Context& ctx, const EscapeRequest& request) = 0;
  // True when unconfined runs were already allowed for the rest of the
  // session: a command that cannot be confined then runs unconfined without
  // a question (one that can be confined still is). No approver allows them
  // unless it says so.
  virtual bool SandboxEscapeSessionAllowed(const base::Context& ctx, const EscapeRequest& request) {
    return false;
  }
};

// A context that carries the approver; a null approver gives ctx back.
base::Context WithEscapeApprover(const base::Context& ctx,
                                 std::shared_ptr<EscapeApprover> approver);
// The approver the context carries, or none.
std::shared_ptr<EscapeApprover> EscapeApproverFrom(const base::Context& ctx);

struct ShellCommandTexts {
  std::string_view Command;
  std::string_view RawArgs;
  // Fixed localised reasons shown to the user: session check and question.
  std::string_view SessionReason;
  std::string_view EscapeReason;
};

// What a shell tool runs for one call: the confined command, or (after an
// escape approval, or without enforcement) the plain one. Every result
// carries the session temporary directory's environment. Fails with the
// approver's error, its denial message, or UnavailableError.
[[nodiscard]] base::Result<PreparedCommand> PrepareShellCommand(const base::Context& ctx,
                                                                const Spec& spec,
                                                                const ShellCommandTexts& texts);

}  // namespace quillmar::sandbox
