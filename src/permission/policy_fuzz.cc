// libFuzzer target: effect classification, approval classes, the commands
// a line may run and a policy decision, on arbitrary command text. A deny
// rule on rm must deny any line whose plain form starts with rm.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "permission/bash_approval.h"
#include "permission/bash_commands.h"
#include "permission/gate.h"
#include "permission/permission.h"
#include "shellsafe/shellsafe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmar;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)shellsafe::ClassifyBash(text);
  (void)shellsafe::CommandArgv(text);
  (void)shellsafe::ClassifyReadOnlyCommand(text);
  int approval_class = permission::ClassifyBashApproval(text);
  if (approval_class < 0 || approval_class > 2) __builtin_trap();
  (void)permission::DecomposeBashCommand(text);
  (void)permission::detail::CommandsRunBy(text);
  (void)permission::BashCommandPrefix(text);
  (void)permission::BashDangerWarning(text);
  static const permission::Policy kPolicy =
      permission::New("allow", {"Bash"}, {"Bash(git push:*)"}, {"Bash(rm:*)"})
          .WithAllowDynamicBashFallback(true);
  permission::Decision decision = kPolicy.DecideSubject("bash", false, text);
  if (text.starts_with("rm ") && decision != permission::Decision::kDeny) __builtin_trap();
  return 0;
}
