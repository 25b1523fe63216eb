#include "permission/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace quillmar::permission {
namespace {

std::string BashArgs(std::string_view command) {
  return nlohmann::json{{"command", command}}.dump();
}

const base::Context& Ctx() {
  static const base::Context kCtx(nullptr);
  return kCtx;
}

// Answers every question the same way and counts them. The gate may ask from
// several threads at once; read the last question only once they are done.
class FixedApprover : public Approver {
 public:
  explicit FixedApprover(base::Result<Approval> answer) : answer_(std::move(answer)) {}
  base::Result<Approval> Approve(const base::Context&, std::string_view tool,
                                 std::string_view subject, std::string_view) override {
    ++Calls;
    base::MutexLock lock(mutex_);
    LastTool = std::string(tool);
    LastSubject = std::string(subject);
    return answer_;
  }
  std::atomic<int> Calls{0};
  std::string LastTool;     // guarded by mutex_ while questions come in
  std::string LastSubject;  // guarded by mutex_ while questions come in

 private:
  base::Mutex mutex_;
  const base::Result<Approval> answer_;
};

class ReasoningApprover : public Approver, public ReasonedApprover {
 public:
  base::Result<Approval> Approve(const base::Context&, std::string_view, std::string_view,
                                 std::string_view) override {
    return Approval{false, false, "plain"};
  }
  base::Result<Approval> ApproveWithReason(const base::Context&, std::string_view,
                                           std::string_view, std::string_view) override {
    return Approval{false, false, "not now, use the staging database"};
  }
};

class PolicyAwareApprover : public Approver, public PolicyReasonedApprover {
 public:
  base::Result<Approval> Approve(const base::Context&, std::string_view, std::string_view,
                                 std::string_view) override {
    return Approval{};
  }
  base::Result<Approval> ApproveWithPolicyReason(const base::Context&, std::string_view,
                                                 std::string_view, std::string_view,
                                                 std::string_view policy_reason) override {
    SeenReason = std::string(policy_reason);
    return Approval{true, false, ""};
  }
  std::string SeenReason;
};

TEST(GateTest, DenyNamesTheRule) {
  auto approver = std::make_shared<FixedApprover>(Approval{true, false, ""});
  Gate gate(New("allow", {}, {}, {"Bash(rm:*)"}), approver);
  GateDecision d = gate.Check(Ctx(), "bash", BashArgs("rm -rf build"), false);
  EXPECT_FALSE(d.Allowed);
  EXPECT_EQ(d.Reason, "Matched permission rule: deny Bash(rm:*)\n" + std::string(kDenyText));
  EXPECT_FALSE(d.Error);
  EXPECT_EQ(approver->Calls, 0);
  GateDecision nested = gate.Check(Ctx(), "bash", BashArgs("echo $(/bin/rm -rf build)"), false);
  EXPECT_FALSE(nested.Allowed);
  EXPECT_EQ(nested.Reason, d.Reason);

  Gate by_mode(New("deny", {}, {}, {}), approver);
  GateDecision mode = by_mode.Check(Ctx(), "write_file", R"({"file_path":"a"})", false);
  EXPECT_FALSE(mode.Allowed);
  EXPECT_EQ(mode.Reason, kDenyText);
}

// A command list past the analysis's 1,024-command limit meets every deny
// rule unseen; the reason says so rather than claiming the rule matched.
TEST(GateTest, CommandPastTheAnalysisLimitSaysWhatHappened) {
  Gate gate(New("allow", {}, {}, {"Bash(rm -rf /:*)"}), nullptr);
  std::string many;
  for (int i = 0; i < 1100; ++i) many += "echo " + std::to_string(i) + "; ";
  GateDecision d = gate.Check(Ctx(), "bash", BashArgs(many), false);
  EXPECT_FALSE(d.Allowed);
  EXPECT_EQ(d.Reason,
            "The command is too long or nested too deeply for the permission check (over 1,024 "
            "commands, or past its nesting limit), so it is treated as matching permission rule: "
            "deny Bash(rm -rf /:*)\n" +
                std::string(kDenyText));
  // Within the limit the same list is judged command by command.
  std::string few;
  for (int i = 0; i < 100; ++i) few += "echo " + std::to_string(i) + "; ";
  EXPECT_TRUE(gate.Check(Ctx(), "bash", BashArgs(few), false).Allowed);
}

TEST(GateTest, AskWithoutApproverIsRefused) {
  Gate gate(New("ask", {}, {"write_file"}, {}), nullptr);
  int allowed_calls = 0;
  gate.OnAllow = [&](std::string_view, std::string_view, std::string_view) { ++allowed_calls; };
  GateDecision d = gate.Check(Ctx(), "write_file", R"({"file_path":"a.go"})", false);
  EXPECT_FALSE(d.Allowed);
  EXPECT_EQ(d.Reason, "Matched permission rule: ask write_file\n" + std::string(kNoApproverText));
  GateDecision by_mode = gate.Check(Ctx(), "bash", BashArgs("make"), false);
  EXPECT_FALSE(by_mode.Allowed);
  EXPECT_EQ(by_mode.Reason, kNoApproverText);
  EXPECT_EQ(allowed_calls, 0);
  // What the policy allows still runs, and OnAllow hears of it.
  GateDecision reader = gate.Check(Ctx(), "bash", BashArgs("git status"), false);
  EXPECT_TRUE(reader.Allowed);
  EXPECT_EQ(allowed_calls, 1);

  // A session that chose to let everything through says so with an approver;
  // deny rules still hold.
  Gate open(New("ask", {}, {"write_file"}, {"Bash(rm:*)"}), std::make_shared<AllowEveryAskApprover>());
  EXPECT_TRUE(open.Check(Ctx(), "write_file", R"({"file_path":"a.go"})", false).Allowed);
  EXPECT_TRUE(open.Check(Ctx(), "bash", BashArgs("make"), false).Allowed);
  EXPECT_FALSE(open.Check(Ctx(), "bash", BashArgs("env rm -rf x"), false).Allowed);
}

TEST(GateTest, ApproverAnswers) {
  auto decline = std::make_shared<FixedApprover>(Approval{false, false, "ignored reason"});
  Gate declined(New("ask", {}, {}, {}), decline);
  GateDecision d = declined.Check(Ctx(), "bash", BashArgs("make"), false);
  EXPECT_FALSE(d.Allowed);
  EXPECT_EQ(d.Reason, kDeclineText);
  EXPECT_EQ(decline->LastTool, "bash");
  EXPECT_EQ(decline->LastSubject, "make");

  Gate reasoned(New("ask", {}, {}, {}), std::make_shared<ReasoningApprover>());
  EXPECT_EQ(reasoned.Check(Ctx(), "bash", BashArgs("make"), false).Reason,
            "not now, use the staging database");

  auto policy_aware = std::make_shared<PolicyAwareApprover>();
  Gate with_note(New("allow", {}, {"Bash(git push:*)"}, {}), policy_aware);
  EXPECT_TRUE(with_note.Check(Ctx(), "bash", BashArgs("git push origin"), false).Allowed);
  EXPECT_EQ(policy_aware->SeenReason, "Matched permission rule: ask Bash(git push:*)");

  base::Error failure = base::New("front end went away");
  auto failing = std::make_shared<FixedApprover>(base::Fail(failure));
  Gate aborted(New("ask", {}, {}, {}), failing);
  GateDecision e = aborted.Check(Ctx(), "bash", BashArgs("make"), false);
  EXPECT_FALSE(e.Allowed);
  EXPECT_EQ(e.Reason, "approval aborted");
  EXPECT_TRUE(base::Is(e.Error, failure));
}

TEST(GateTest, RememberAddsToolRule) {
  auto approver = std::make_shared<FixedApprover>(Approval{true, true, ""});
  Gate gate(New("ask", {}, {}, {}), approver);
  std::vector<std::string> remembered;
  gate.OnRemember = [&](std::string_view tool) { remembered.emplace_back(tool); };
  EXPECT_TRUE(gate.Check(Ctx(), "write_file", R"({"file_path":"a.go"})", false).Allowed);
  EXPECT_EQ(remembered, (std::vector<std::string>{"write_file"}));
  EXPECT_EQ(gate.CurrentPolicy().Allow, (std::vector<Rule>{{"write_file", "", false}}));
  EXPECT_TRUE(gate.Check(Ctx(), "write_file", R"({"file_path":"other/b.go"})", false).Allowed);
  EXPECT_EQ(approver->Calls, 1);

  Gate forgetful(New("ask", {}, {}, {}), approver);
  EXPECT_TRUE(forgetful.Check(Ctx(), "write_file", R"({"file_path":"a.go"})", false).Allowed);
  EXPECT_TRUE(forgetful.CurrentPolicy().Allow.empty());

  // An approval for this call only leaves no rule behind: the next call asks.
  auto once = std::make_shared<FixedApprover>(Approval{true, false, ""});
  Gate asking(New("ask", {}, {}, {}), once);
  bool told = false;
  asking.OnRemember = [&](std::string_view) { told = true; };
  EXPECT_TRUE(asking.Check(Ctx(), "write_file", R"({"file_path":"a.go"})", false).Allowed);
  EXPECT_TRUE(asking.Check(Ctx(), "write_file", R"({"file_path":"a.go"})", false).Allowed);
  EXPECT_EQ(once->Calls, 2);
  EXPECT_FALSE(told);
  EXPECT_TRUE(asking.CurrentPolicy().Allow.empty());
}

TEST(GateTest, ConcurrentChecksWhileRemembering) {
  auto approver = std::make_shared<FixedApprover>(Approval{true, true, ""});
  Gate gate(New("ask", {}, {}, {}), approver);
  std::atomic<int> told{0};
  gate.OnRemember = [&](std::string_view) { ++told; };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&gate, t] {
      for (int k = 0; k < 25; ++k) {
        std::string tool = "tool_" + std::to_string((t + k) % 5);
        EXPECT_TRUE(gate.Check(Ctx(), tool, R"({"path":"x"})", false).Allowed);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(told, approver->Calls.load());
  EXPECT_EQ(gate.CurrentPolicy().Allow.size(), static_cast<size_t>(told.load()));
}

TEST(GateTest, BashReadOnlyVerdictComesFromTheCommand) {
  Gate gate(New("ask", {}, {}, {}), nullptr);
  EXPECT_TRUE(gate.Check(Ctx(), "bash", BashArgs("ls -la"), false).Allowed);
  EXPECT_FALSE(
      gate.Check(Ctx(), "bash", R"({"command":"ls","run_in_background":true})", false).Allowed);
  EXPECT_TRUE(gate.ExplicitlyDenies("bash", BashArgs("rm x")) == false);
}

TEST(RuleForScopeTest, Table) {
  struct Row {
    const char* Tool;
    const char* Subject;
    const char* Rule;
  };
  const Row rows[] = {
      {"bash", "npm run build --watch", "Bash(npm run build:*)"},
      {"bash", "git status -s", "Bash(git status:*)"},
      {"bash", "NPM RUN test", "Bash(NPM RUN test:*)"},
      {"bash", "ls", "Bash=ls"},
      {"bash", "rm -rf build", "Bash=rm -rf build"},
      {"bash", "echo $HOME", "Bash=echo $HOME"},
      {"bash", "  go test ./...  ", "Bash(go test:*)"},
      {"bash", "ls | wc", "Bash=ls | wc"},
      {"bash", "'rm -rf' x", "Bash='rm -rf' x"},
      {"bash", "git 'log -1' x", "Bash=git 'log -1' x"},
      {"bash", "", "bash"},
      {"bash", "   ", "bash"},
      {"Bash", "ls -la", "Bash"},
      {"write_file", "a.go", "Edit"},
      {"notebook_edit", "n.ipynb", "Edit"},
      {"read_file", "a.go", "read_file"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RememberRuleForScope(r.Tool, r.Subject), r.Rule) << r.Tool << " " << r.Subject;
    EXPECT_EQ(SessionGrantRuleForScope(r.Tool, r.Subject), r.Rule) << r.Tool << " " << r.Subject;
  }
  EXPECT_EQ(BashCommandPrefix("npm run build --watch"), "npm run build:*");
  EXPECT_EQ(BashCommandPrefix("sudo make install"), "");
  EXPECT_EQ(BashCommandPrefix("ls *.go"), "");
}

}  // namespace
}  // namespace quillmar::permission
