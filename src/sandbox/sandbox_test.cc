#include "sandbox/sandbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/confinement_internal.h"
#include "sandbox/escape.h"

namespace quillmar::sandbox {
namespace {

using Args = std::vector<std::string>;
using shells::Shell;
using shells::ShellKind;

TEST(SpecTest, EnforceIsExactlyEnforce) {
  for (const char* mode : {"Enforce", " enforce", "off", ""}) {
    EXPECT_FALSE(Spec{.Mode = mode}.Enforce()) << mode;
  }
  EXPECT_TRUE(Spec{.Mode = "enforce"}.Enforce());
}

TEST(SandboxCommandTest, PlainWithoutEnforcementConfinedWithIt) {
  Shell bash{ShellKind::kBash, "/bin/bash"};
  ConfinedCommand off = Command(bash, "echo hi > NUL", Spec{.Mode = "off", .WriteRoots = {"/w"}});
  EXPECT_EQ(off.Args, (Args{"/bin/bash", "-c", "echo hi >/dev/null"}));
  EXPECT_FALSE(off.Confined);

  Shell powershell{ShellKind::kPowerShell, ""};
  EXPECT_EQ(Command(powershell, "dir", Spec{}).Args, powershell.Argv("dir"));

  if (LandlockAbi() < 1) GTEST_SKIP() << "no Landlock here: nothing can be confined";
  ConfinedCommand on =
      Command(bash, "true", Spec{.Mode = "enforce", .WriteRoots = {"/w"}, .SessionTemp = "/t/s1"});
  ASSERT_TRUE(on.Confined);
  ASSERT_GT(on.Args.size(), 3u);
  EXPECT_EQ(on.Args[1], "__quillmar-sandbox-exec");
  EXPECT_EQ(Args(on.Args.end() - 3, on.Args.end()), (Args{"/bin/bash", "-c", "true"}));
  EXPECT_NE(std::find(on.Args.begin(), on.Args.end(), "/t/s1"), on.Args.end())
      << "the session temporary directory is writable";
}

TEST(PrepareArgsTest, SessionTemporaryEnvironment) {
  PreparedCommand none = PrepareArgs({"rg", "x"}, "", Spec{});
  EXPECT_EQ(none.Args, (Args{"rg", "x"}));
  EXPECT_FALSE(none.Confined);
  EXPECT_EQ(none.SessionTemp, "");
  EXPECT_TRUE(none.Env.empty());
  PreparedCommand with = PrepareArgs({"rg", "x"}, "/t/s1", Spec{});
  EXPECT_EQ(with.Env, (Args{"TMPDIR=/t/s1", "TMP=/t/s1", "TEMP=/t/s1"}));
  EXPECT_EQ(with.SessionTemp, "/t/s1");
  EXPECT_FALSE(SessionTempEnvMap("").has_value());
  auto map = SessionTempEnvMap("/t/s1");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("TMPDIR"), "/t/s1");
}

class FakeApprover : public EscapeApprover {
 public:
  base::Result<EscapeDecision> ApproveSandboxEscape(const base::Context&,
                                                    const EscapeRequest& request) override {
    Asked = request;
    if (Error) return base::Fail(Error);
    return Decision;
  }
  bool SandboxEscapeSessionAllowed(const base::Context&, const EscapeRequest& request) override {
    Checked = request;
    return SessionAllowed;
  }

  EscapeDecision Decision;
  base::Error Error;
  bool SessionAllowed = false;
  EscapeRequest Asked;
  EscapeRequest Checked;
};

class EscapeTest : public ::testing::Test {
 protected:
  base::Result<PreparedCommand> Prepare(std::shared_ptr<EscapeApprover> approver) {
    base::Context ctx = WithEscapeApprover(base::Background(), std::move(approver));
    return PrepareShellCommand(ctx, spec_,
                               {"make test", R"({"command":"make test"})", "session", "escape"});
  }

  Spec spec_{.Mode = "enforce",
             .WriteRoots = {"/w"},
             .Shell = {ShellKind::kBash, "/bin/bash"},
             .SessionTemp = "/t/s1"};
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
  approver->Decision = {true, ""};
  base::Result<PreparedCommand> approved = Prepare(approver);
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->Args, (Args{"/bin/bash", "-c", "make test"}));
  EXPECT_FALSE(approved->Confined);
  EXPECT_EQ(approved->Env, (Args{"TMPDIR=/t/s1", "TMP=/t/s1", "TEMP=/t/s1"}));
  EXPECT_EQ(approver->Asked.Reason, "escape");
  EXPECT_EQ(approver->Asked.Args, R"({"command":"make test"})");

  approver->Decision = {false, "denied by the user"};
  EXPECT_EQ(Prepare(approver).error().Message(), "denied by the user");
  approver->Decision = {false, ""};
  EXPECT_NE(base::As<UnavailableError>(Prepare(approver).error()), nullptr);
  approver->Error = base::New("approval aborted");
  EXPECT_EQ(Prepare(approver).error().Message(), "approval aborted");
}

TEST_F(EscapeTest, SessionGrantSkipsTheQuestion) {
  auto approver = std::make_shared<FakeApprover>();
  approver->SessionAllowed = true;
  approver->Error = base::New("must not be asked");
  base::Result<PreparedCommand> got = Prepare(approver);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->Confined);
  EXPECT_EQ(approver->Checked.Reason, "session");
}

TEST(EscapeSessionGrantTest, NeverSwitchesOffAWorkingSandbox) {
  if (LandlockAbi() < 1) GTEST_SKIP() << "no Landlock here: nothing can be confined";
  auto approver = std::make_shared<FakeApprover>();
  approver->SessionAllowed = true;
  approver->Error = base::New("must not be asked");
  base::Context ctx = WithEscapeApprover(base::Background(), approver);
  Spec spec{.Mode = "enforce",
            .WriteRoots = {"/w"},
            .Shell = {ShellKind::kBash, "/bin/bash"},
            .SessionTemp = "/t/s1"};
  base::Result<PreparedCommand> got = PrepareShellCommand(
      ctx, spec, {"make test", R"({"command":"make test"})", "session", "escape"});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_TRUE(got->Confined);
  EXPECT_EQ(got->Args[1], "__quillmar-sandbox-exec");
}

TEST_F(EscapeTest, ModeOffRunsPlainWithoutAsking) {
  spec_.Mode = "off";
  auto approver = std::make_shared<FakeApprover>();
  approver->Error = base::New("must not be asked");
  base::Result<PreparedCommand> got = Prepare(approver);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Args, (Args{"/bin/bash", "-c", "make test"}));
  EXPECT_EQ(got->Env.size(), 3u);
}

}  // namespace
}  // namespace quillmar::sandbox
