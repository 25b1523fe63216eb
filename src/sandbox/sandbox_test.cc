#include "sandbox/sandbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/confinement.h"
#include "sandbox/escape.h"

namespace quillmar::sandbox {
namespace {

using Args = std::vector<std::string>;
using shells::Shell;
using shells::ShellKind;

TEST(SpecTest, EnforceIsExactlyEnforce) {
  for (const char* mode : {"Enforce", " enforce", "off", ""}) {
    EXPECT_FALSE(Spec{.mode = mode}.Enforce()) << mode;
  }
  EXPECT_TRUE(Spec{.mode = "enforce"}.Enforce());
}

TEST(SandboxCommandTest, PlainWithoutEnforcementConfinedWithIt) {
  Shell bash{ShellKind::kBash, "/bin/bash"};
  ConfinedCommand off = Command(bash, "echo hi > NUL", Spec{.mode = "off", .write_roots = {"/w"}});
  EXPECT_EQ(off.args, (Args{"/bin/bash", "-c", "echo hi >/dev/null"}));
  EXPECT_FALSE(off.confined);

  Shell powershell{ShellKind::kPowerShell, ""};
  EXPECT_EQ(Command(powershell, "dir", Spec{}).args, powershell.argv("dir"));

  if (LandlockAbi() < 1) GTEST_SKIP() << "no Landlock here: nothing can be confined";
  ConfinedCommand on = Command(bash, "true", Spec{.mode = "enforce", .write_roots = {"/w"},
                                                  .session_temp = "/t/s1"});
  ASSERT_TRUE(on.confined);
  ASSERT_GT(on.args.size(), 3u);
  EXPECT_EQ(on.args[1], "__quillmar-sandbox-exec");
  EXPECT_EQ(Args(on.args.end() - 3, on.args.end()), (Args{"/bin/bash", "-c", "true"}));
  EXPECT_NE(std::find(on.args.begin(), on.args.end(), "/t/s1"), on.args.end())
      << "the session temporary directory is writable";
}

TEST(PrepareArgsTest, SessionTemporaryEnvironment) {
  PreparedCommand none = PrepareArgs({"rg", "x"}, "", Spec{});
  EXPECT_EQ(none.args, (Args{"rg", "x"}));
  EXPECT_FALSE(none.confined);
  EXPECT_EQ(none.session_temp, "");
  EXPECT_TRUE(none.env.empty());
  PreparedCommand with = PrepareArgs({"rg", "x"}, "/t/s1", Spec{});
  EXPECT_EQ(with.env, (Args{"TMPDIR=/t/s1", "TMP=/t/s1", "TEMP=/t/s1"}));
  EXPECT_EQ(with.session_temp, "/t/s1");
  EXPECT_FALSE(SessionTempEnvMap("").has_value());
  auto map = SessionTempEnvMap("/t/s1");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("TMPDIR"), "/t/s1");
}

class FakeApprover : public EscapeApprover, public EscapeSessionChecker {
 public:
  base::Result<EscapeDecision> ApproveSandboxEscape(const base::Context&,
                                                    const EscapeRequest& request) override {
    asked = request;
    if (error) return base::Fail(error);
    return decision;
  }
  bool SandboxEscapeSessionAllowed(const base::Context&, const EscapeRequest& request) override {
    checked = request;
    return sessionAllowed;
  }

  EscapeDecision decision;
  base::Error error;
  bool sessionAllowed = false;
  EscapeRequest asked;
  EscapeRequest checked;
};

class EscapeTest : public ::testing::Test {
 protected:
  base::Result<PreparedCommand> Prepare(std::shared_ptr<EscapeApprover> approver) {
    base::Context ctx = WithEscapeApprover(base::Background(), std::move(approver));
    return PrepareShellCommand(ctx, spec_,
                               {"make test", R"({"command":"make test"})", "session", "escape"});
  }

  Spec spec_{.mode = "enforce",
             .write_roots = {"/w"},
             .shell = {ShellKind::kBash, "/bin/bash"},
             .session_temp = "/t/s1"};
  detail::ScopedConfinementUnavailable unavailable_{"this Linux kernel is built without Landlock"};
};

TEST_F(EscapeTest, WithoutApproverFailsWithUnavailableError) {
  base::Result<PreparedCommand> got = Prepare(nullptr);
  ASSERT_FALSE(got.has_value());
  const UnavailableError* unavailable = base::As<UnavailableError>(got.error());
  ASSERT_NE(unavailable, nullptr);
  EXPECT_EQ(UnavailableError::FailureCode(), "sandbox_unavailable");
  EXPECT_FALSE(UnavailableError::FailureRetryable());
  EXPECT_EQ(got.error().Message(),
            "bash sandbox requested but unavailable on this host; refusing to run unconfined. "
            "This Linux system cannot confine shell commands: this Linux kernel is built without "
            "Landlock.");
  EXPECT_EQ(EscapeApproverFrom(base::Background()), nullptr);
}

TEST_F(EscapeTest, ApproverDecides) {
  auto approver = std::make_shared<FakeApprover>();
  approver->decision = {true, ""};
  base::Result<PreparedCommand> approved = Prepare(approver);
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->args, (Args{"/bin/bash", "-c", "make test"}));
  EXPECT_FALSE(approved->confined);
  EXPECT_EQ(approved->env, (Args{"TMPDIR=/t/s1", "TMP=/t/s1", "TEMP=/t/s1"}));
  EXPECT_EQ(approver->asked.reason, "escape");
  EXPECT_EQ(approver->asked.args, R"({"command":"make test"})");

  approver->decision = {false, "denied by the user"};
  EXPECT_EQ(Prepare(approver).error().Message(), "denied by the user");
  approver->decision = {false, ""};
  EXPECT_NE(base::As<UnavailableError>(Prepare(approver).error()), nullptr);
  approver->error = base::New("approval aborted");
  EXPECT_EQ(Prepare(approver).error().Message(), "approval aborted");
}

TEST_F(EscapeTest, SessionGrantSkipsTheQuestion) {
  auto approver = std::make_shared<FakeApprover>();
  approver->sessionAllowed = true;
  approver->error = base::New("must not be asked");
  base::Result<PreparedCommand> got = Prepare(approver);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->confined);
  EXPECT_EQ(approver->checked.reason, "session");
}

TEST_F(EscapeTest, ModeOffRunsPlainWithoutAsking) {
  spec_.mode = "off";
  auto approver = std::make_shared<FakeApprover>();
  approver->error = base::New("must not be asked");
  base::Result<PreparedCommand> got = Prepare(approver);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, (Args{"/bin/bash", "-c", "make test"}));
  EXPECT_EQ(got->env.size(), 3u);
}

}  // namespace
}  // namespace quillmar::sandbox
