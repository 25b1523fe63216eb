#include "sandbox/escape.h"

namespace quillmar::sandbox {
namespace {

const base::ContextKey<std::shared_ptr<EscapeApprover>> kEscapeApproverContextKey;

PreparedCommand Unconfined(const Spec& spec, std::string_view command) {
  return {spec.Shell.Argv(command), false, spec.SessionTemp, SessionTempEnv(spec.SessionTemp)};
}

}  // namespace

base::Context WithEscapeApprover(const base::Context& ctx,
                                 std::shared_ptr<EscapeApprover> approver) {
  if (!approver) return ctx;
  return base::WithValue(ctx, kEscapeApproverContextKey, std::move(approver));
}

std::shared_ptr<EscapeApprover> EscapeApproverFrom(const base::Context& ctx) {
  const std::shared_ptr<EscapeApprover>* found = ctx.Value(kEscapeApproverContextKey);
  return found ? *found : nullptr;
}

base::Result<PreparedCommand> PrepareShellCommand(const base::Context& ctx, const Spec& spec,
                                                  const ShellCommandTexts& texts) {
  ConfinedCommand prepared = Command(spec.Shell, texts.Command, spec);
  if (!spec.Enforce()) {
    return PreparedCommand{std::move(prepared.Args), false, spec.SessionTemp,
                           SessionTempEnv(spec.SessionTemp)};
  }
  // A working sandbox is always used: an escape, even one allowed for the
  // whole session, only stands in where the command cannot be confined.
  if (prepared.Confined) {
    return PreparedCommand{std::move(prepared.Args), true, spec.SessionTemp,
                           SessionTempEnv(spec.SessionTemp), std::move(prepared.GitRecord)};
  }
  std::shared_ptr<EscapeApprover> approver = EscapeApproverFrom(ctx);
  if (!approver) return base::Fail(base::Make<UnavailableError>(UnavailableReason(spec)));
  EscapeRequest session_request{std::string(texts.Command), std::string(texts.RawArgs),
                                std::string(texts.SessionReason)};
  if (approver->SandboxEscapeSessionAllowed(ctx, session_request)) {
    return Unconfined(spec, texts.Command);
  }
  EscapeRequest request{std::string(texts.Command), std::string(texts.RawArgs),
                        std::string(texts.EscapeReason)};
  base::Result<EscapeDecision> decision = approver->ApproveSandboxEscape(ctx, request);
  if (!decision) return base::Fail(decision.error());
  if (decision->Approved) return Unconfined(spec, texts.Command);
  if (!decision->DenialMessage.empty()) return base::Fail(base::New(decision->DenialMessage));
  return base::Fail(base::Make<UnavailableError>(UnavailableReason(spec)));
}

}  // namespace quillmar::sandbox
