// The approval gate: applies a permission policy to one tool call just
// before it runs and, when the policy answers ask, puts the call to an
// approver (the user, through whatever front end is attached). Returns
// whether the call may run and, when not, the text the model receives in its
// place. Also holds the rule texts stored for remembered approvals and
// session grants.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "permission/permission.h"

namespace quillmar::permission {

// What an approver answered.
struct Approval {
  bool Allow = false;
  bool Remember = false;  // store a rule so that the tool is not asked for again
  std::string Reason;     // the text for the model when declined; may be empty
};

// An approver may in addition implement ReasonedApprover or
// PolicyReasonedApprover; the gate uses the richest one it has.
class Approver {
 public:
  virtual ~Approver() = default;
  // The reason of the answer is not read.
  [[nodiscard]] virtual base::Result<Approval> Approve(const base::Context& ctx,
                                                       std::string_view tool,
                                                       std::string_view subject,
                                                       std::string_view arguments_json) = 0;
};

class ReasonedApprover {
 public:
  virtual ~ReasonedApprover() = default;
  // As Approver::Approve; the reason of a refusal goes to the model.
  [[nodiscard]] virtual base::Result<Approval> ApproveWithReason(
      const base::Context& ctx, std::string_view tool, std::string_view subject,
      std::string_view arguments_json) = 0;
};

class PolicyReasonedApprover {
 public:
  virtual ~PolicyReasonedApprover() = default;
  // policy_reason names the configured rule behind the question, or is empty.
  [[nodiscard]] virtual base::Result<Approval> ApproveWithPolicyReason(
      const base::Context& ctx, std::string_view tool, std::string_view subject,
      std::string_view arguments_json, std::string_view policy_reason) = 0;
};

// An approver that says yes to every question, for sessions whose user chose
// to let every call through without asking (headless runs started that way).
// A gate never behaves like this on its own: without an approver it refuses.
class AllowEveryAskApprover : public Approver {
 public:
  // Allows, whatever the question.
  [[nodiscard]] base::Result<Approval> Approve(const base::Context&, std::string_view,
                                               std::string_view, std::string_view) override {
    return Approval{.Allow = true};
  }
};

// The texts the model receives in place of a refused call.
inline constexpr std::string_view kDeclineText =
    "the user declined this tool call — do not retry it; ask how they would like to proceed or "
    "choose another approach.";
inline constexpr std::string_view kDenyText =
    "denied by permission policy — this tool/command is on the deny list. Do not retry it; "
    "choose another approach or stop and explain.";
inline constexpr std::string_view kNoApproverText =
    "this tool call needs approval and no approver is attached — do not retry it; ask the user "
    "to allow it or choose another approach.";
inline constexpr std::string_view kApprovalAborted = "approval aborted";

struct GateDecision {
  bool Allowed = false;
  std::string Reason;  // empty when allowed
  base::Error Error;   // only when the approver failed
};

class Gate {
 public:
  // The policy and an approver (may be null).
  Gate(Policy policy, std::shared_ptr<Approver> approver);

  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Told, with the tool name, when the approver asks to remember an approval.
  std::function<void(std::string_view tool)> OnRemember;
  // Told when a call is let through without asking.
  std::function<void(std::string_view tool, std::string_view subject,
                     std::string_view arguments_json)>
      OnAllow;

  // Decides one call. A call that needs asking and finds no approver is
  // refused: nobody has said yes to it.
  [[nodiscard]] GateDecision Check(const base::Context& ctx, std::string_view tool,
                                   std::string_view arguments_json, bool read_only);

  // Policy::ExplicitlyDenies on the current policy.
  bool ExplicitlyDenies(std::string_view tool, std::string_view arguments_json) const;

  // The policy as it stands now (remembered approvals included).
  Policy CurrentPolicy() const;

 private:
  base::Result<Approval> Approve(const base::Context& ctx, std::string_view tool,
                                 std::string_view subject, std::string_view arguments_json,
                                 std::string_view note);
  std::shared_ptr<const Policy> Snapshot() const;

  // Guards policy_. Checks take a snapshot and decide on it without the
  // lock; a remembered approval replaces the whole policy.
  mutable base::Mutex mutex_;
  std::shared_ptr<const Policy> policy_ GUARDED_BY(mutex_);
  std::shared_ptr<Approver> approver_;
};

// The rule text stored when an approval is remembered for good: for bash a
// prefix rule such as "Bash(npm run build:*)" or a literal "Bash=<command>";
// "Edit" for the file-mutation tools; else the tool name.
std::string RememberRuleForScope(std::string_view tool, std::string_view subject);

// The rule text of a grant for the rest of the session; the same as
// RememberRuleForScope.
std::string SessionGrantRuleForScope(std::string_view tool, std::string_view subject);

// A prefix-rule subject such as "npm run build:*", or empty text when the
// command must not be granted by prefix (among others, when its words take
// its program beyond what a prefix of them would grant).
std::string BashCommandPrefix(std::string_view command);

}  // namespace quillmar::permission
