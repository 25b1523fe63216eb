#include "permission/gate.h"

#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "permission/bash_approval.h"
#include "permission/bash_commands.h"
#include "shellparse/bash.h"

namespace quillmar::permission {

namespace {

bool IsPackageManagerRun(const std::vector<std::string>& words) {
  std::string manager = base::AsciiLower(words[0]);
  return (manager == "npm" || manager == "bun" || manager == "pnpm" || manager == "yarn") &&
         words.size() >= 3 && base::AsciiLower(words[1]) == "run";
}

// A word that reads back as itself when a prefix rule is split into words
// again. Words with blanks, quotes or shell syntax would turn into other
// words (the command 'rm -rf' x would become a grant for rm -rf x).
bool IsPlainRuleWord(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (static_cast<unsigned char>(c) <= ' ' || std::string_view("'\"\\$`;&|<>(){}[]*?#~!").find(c) !=
                                                    std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

Gate::Gate(Policy policy, std::shared_ptr<Approver> approver)
    : policy_(std::make_shared<const Policy>(std::move(policy))), approver_(std::move(approver)) {}

std::shared_ptr<const Policy> Gate::Snapshot() const {
  base::MutexLock lock(mutex_);
  return policy_;
}

Policy Gate::CurrentPolicy() const { return *Snapshot(); }

bool Gate::ExplicitlyDenies(std::string_view tool, std::string_view arguments_json) const {
  return Snapshot()->ExplicitlyDenies(tool, arguments_json);
}

base::Result<Approval> Gate::Approve(const base::Context& ctx, std::string_view tool,
                                     std::string_view subject, std::string_view arguments_json,
                                     std::string_view note) {
  if (auto* rich = dynamic_cast<PolicyReasonedApprover*>(approver_.get())) {
    return rich->ApproveWithPolicyReason(ctx, tool, subject, arguments_json, note);
  }
  if (auto* reasoned = dynamic_cast<ReasonedApprover*>(approver_.get())) {
    return reasoned->ApproveWithReason(ctx, tool, subject, arguments_json);
  }
  base::Result<Approval> answer = approver_->Approve(ctx, tool, subject, arguments_json);
  if (answer) answer->Reason.clear();
  return answer;
}

GateDecision Gate::Check(const base::Context& ctx, std::string_view tool,
                         std::string_view arguments_json, bool read_only) {
  std::vector<std::string> subjects = Subjects(arguments_json);
  std::string subject = subjects.empty() ? std::string() : subjects.front();
  std::shared_ptr<const Policy> policy = Snapshot();
  // One reading of the call decides it, names the responsible rule and,
  // for bash, finds whether the command only reads.
  Verdict verdict = policy->Judge(tool, read_only, arguments_json,
                                  /*bash_read_only_from_command=*/true);
  Decision decision = verdict.Result;
  std::string note;
  if (verdict.Unanalysed) {
    // Naming the rule as matched would send the reader looking for it in a
    // command that may not hold it.
    note =
        "The command is too long or nested too deeply for the permission check (over 1,024 "
        "commands, or past its nesting limit), so it is treated as matching permission rule: " +
        String(decision) + " " + *verdict.Rule;
  } else if (verdict.Rule) {
    note = "Matched permission rule: " + String(decision) + " " + *verdict.Rule;
  }
  auto with_note = [&](std::string_view text) {
    return note.empty() ? std::string(text) : note + "\n" + std::string(text);
  };

  if (decision == Decision::kAsk) {
    if (!approver_) return GateDecision{false, with_note(kNoApproverText), {}};
    base::Result<Approval> answer = Approve(ctx, tool, subject, arguments_json, note);
    if (!answer) return GateDecision{false, std::string(kApprovalAborted), answer.error()};
    if (!answer->Allow) {
      return GateDecision{
          false, answer->Reason.empty() ? std::string(kDeclineText) : answer->Reason, {}};
    }
    if (answer->Remember && OnRemember) {
      OnRemember(tool);
      if (std::optional<Rule> rule = ParseRule(tool)) {
        base::MutexLock lock(mutex_);
        auto updated = std::make_shared<Policy>(*policy_);
        updated->Allow.push_back(std::move(*rule));
        policy_ = std::move(updated);
      }
    }
    return GateDecision{true, {}, {}};
  }
  if (decision == Decision::kDeny) return GateDecision{false, with_note(kDenyText), {}};
  if (OnAllow) OnAllow(tool, subject, arguments_json);
  return GateDecision{true, {}, {}};
}

std::string BashCommandPrefix(std::string_view command) {
  std::string_view text = base::TrimAsciiSpace(command);
  if (text.empty() || shellparse::ContainsShellSyntax(text) || ClassifyBashApproval(text) != 0 ||
      !BashDangerWarning(text).empty()) {
    return {};
  }
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(text);
  const std::vector<std::string>& words = fields.Fields;
  if (!fields.Reason.empty() || words.size() < 2) return {};
  size_t count = IsPackageManagerRun(words) ? 3 : 2;
  // A command whose words take its program further (running another
  // program, loading configuration from elsewhere, writing outside the
  // workspace, or wrapping another program) is granted as itself only.
  if (detail::PrefixWordsToGrant(text) > 1) return {};
  std::string prefix;
  for (size_t k = 0; k < count; ++k) {
    if (!IsPlainRuleWord(words[k])) return {};
    if (k > 0) prefix += ' ';
    prefix += words[k];
  }
  return prefix + ":*";
}

std::string RememberRuleForScope(std::string_view tool, std::string_view subject) {
  std::string_view trimmed = base::TrimAsciiSpace(subject);
  if (tool == "bash" && !trimmed.empty()) {
    std::string prefix = BashCommandPrefix(trimmed);
    if (!prefix.empty()) return "Bash(" + prefix + ")";
    return "Bash=" + std::string(trimmed);
  }
  if (IsFileMutationTool(tool)) return "Edit";
  return std::string(tool);
}

std::string SessionGrantRuleForScope(std::string_view tool, std::string_view subject) {
  return RememberRuleForScope(tool, subject);
}

}  // namespace quillmar::permission
