#include "sandbox/escape.h"

namespace quillmar::sandbox {
namespace {

const base::ContextKey<std::shared_ptr<EscapeApprover>> escapeApproverContextKey;

PreparedCommand unconfined(const Spec& spec, std::string_view command) {
  return {spec.shell.argv(command), false, spec.session_temp, SessionTempEnv(spec.session_temp)};
}

}  // namespace

base::Context WithEscapeApprover(const base::Context& ctx,
                                 std::shared_ptr<EscapeApprover> approver) {
  if (!approver) return ctx;
  return base::WithValue(ctx, escapeApproverContextKey, std::move(approver));
}

std::shared_ptr<EscapeApprover> EscapeApproverFrom(const base::Context& ctx) {
  const std::shared_ptr<EscapeApprover>* found = ctx.Value(escapeApproverContextKey);
  return found ? *found : nullptr;
}

base::Result<PreparedCommand> PrepareShellCommand(const base::Context& ctx, const Spec& spec,
                                                  const ShellCommandTexts& texts) {
  ConfinedCommand prepared = Command(spec.shell, texts.command, spec);
  if (!spec.Enforce()) {
    return PreparedCommand{std::move(prepared.args), false, spec.session_temp,
                           SessionTempEnv(spec.session_temp)};
  }
  std::shared_ptr<EscapeApprover> approver = EscapeApproverFrom(ctx);
  if (auto* checker = dynamic_cast<EscapeSessionChecker*>(approver.get())) {
    EscapeRequest request{std::string(texts.command), std::string(texts.raw_args),
                          std::string(texts.session_reason)};
    if (checker->SandboxEscapeSessionAllowed(ctx, request)) {
      return unconfined(spec, texts.command);
    }
  }
  if (prepared.confined) {
    return PreparedCommand{std::move(prepared.args), true, spec.session_temp,
                           SessionTempEnv(spec.session_temp)};
  }
  if (!approver) return base::Fail(base::Make<UnavailableError>(UnavailableReason(spec)));
  EscapeRequest request{std::string(texts.command), std::string(texts.raw_args),
                        std::string(texts.escape_reason)};
  base::Result<EscapeDecision> decision = approver->ApproveSandboxEscape(ctx, request);
  if (!decision) return base::Fail(decision.error());
  if (decision->approved) return unconfined(spec, texts.command);
  if (!decision->denial_message.empty()) return base::Fail(base::New(decision->denial_message));
  return base::Fail(base::Make<UnavailableError>(UnavailableReason(spec)));
}

}  // namespace quillmar::sandbox
