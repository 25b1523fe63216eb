#include "proc/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "proc/process_table.h"
#include "proc/tree_root.h"
#include "secrets/credential_env.h"
#include "testing/temp_dir.h"

namespace quillmar::proc {
namespace {

using namespace std::chrono_literals;

class Capture : public Writer {
 public:
  void Write(std::string_view data) override {
    base::MutexLock lock(mutex_);
    text_.append(data);
  }
  std::string Text() const {
    base::MutexLock lock(mutex_);
    return text_;
  }

 private:
  mutable base::Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);
};

struct Outcome {
  base::Error Err;
  std::string Output;
};

Outcome RunShell(const std::string& script, std::function<void(Command&)> setup = nullptr) {
  auto out = std::make_shared<Capture>();
  auto cmd = NewCommand("sh", {"-c", script});
  cmd->SetStdout(out);
  cmd->SetStderr(out);
  if (setup) setup(*cmd);
  base::Result<void> ran = cmd->Run();
  return {ran ? base::Error() : ran.error(), out->Text()};
}

TEST(CommandTest, CombinedOutputAndExitStatus) {
  Outcome got = RunShell("echo out; echo err >&2; exit 3");
  EXPECT_EQ(got.Output, "out\nerr\n");
  ASSERT_TRUE(got.Err);
  EXPECT_EQ(got.Err.Message(), "exit status 3");
  const ExitError* exit = base::As<ExitError>(got.Err);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->ExitCode(), 3);
  EXPECT_FALSE(RunShell("true").Err);
}

TEST(CommandTest, SeparateWritersGetTheirOwnStreams) {
  auto out = std::make_shared<Capture>();
  auto err = std::make_shared<Capture>();
  auto cmd = NewCommand("sh", {"-c", "echo out; echo err >&2"});
  cmd->SetStdout(out);
  cmd->SetStderr(err);
  base::Result<void> ran = cmd->Run();
  EXPECT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(out->Text(), "out\n");
  EXPECT_EQ(err->Text(), "err\n");
}

TEST(CommandTest, MissingProgramFailsToStart) {
  auto cmd = NewCommand("quillmar-no-such-program", {});
  base::Result<void> started = cmd->Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().Message(),
            "exec: \"quillmar-no-such-program\": executable file not found in $PATH");
  EXPECT_FALSE(cmd->Started());
}

TEST(CommandTest, ChildGetsDirEnvironmentOwnGroupAndNoStrayDescriptors) {
  testing::TempDir dir;
  // A descriptor opened without close-on-exec, as careless code might.
  base::UniqueFd leaky(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaky.Valid());
  ASSERT_EQ(::dup2(leaky.Get(), 47), 47);
  base::UniqueFd leaky_at_47(47);
  Outcome got = RunShell(
      "pwd; echo \"$QUILLMAR_TEST_VALUE\"; "
      "test -e /proc/$$/fd/47 && echo leaked || echo clean; "
      "set -- $(sed 's/.*) //' /proc/$$/stat); test \"$3\" = $$ && echo own-group; "
      "test -n \"$QUILLMAR_PROCESS_TREE\" && echo marked",
      [&](Command& cmd) {
        cmd.SetDir(dir.Path().string());
        cmd.SetEnv({"PATH=/usr/bin:/bin", "QUILLMAR_TEST_VALUE=v1"});
      });
  leaky_at_47.Reset();
  leaky.Reset();
  EXPECT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Output, dir.Path().string() + "\nv1\nclean\nown-group\nmarked\n");
}

// A child starts with every signal at its default and none blocked, whatever
// this process ignores (SIGPIPE, as network code does) or blocks: a command
// that inherited an ignored SIGPIPE would write on into a closed pipe.
TEST(CommandTest, ChildStartsWithDefaultSignalsAndNoneBlocked) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous = {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked;
  sigset_t previous_mask;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
  // Started directly, and below a tree root (which blocks signals of its own).
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "below a tree root" : "started directly");
    Outcome got = RunShell("sed -n 's/^Sig\\(Blk\\|Ign\\):[[:space:]]*//p' /proc/$$/status",
                           [&](Command& cmd) {
                             if (held) cmd.SetHoldTree(Leftovers::kKill);
                           });
    // No ASSERT here: the signal state above must be put back.
    EXPECT_FALSE(got.Err) << got.Err.Message();
    // Two hexadecimal masks, bit n-1 for signal n: blocked, then ignored.
    std::istringstream masks(got.Output);
    uint64_t blocked_mask = 0;
    uint64_t ignored_mask = 0;
    EXPECT_TRUE(masks >> std::hex >> blocked_mask >> ignored_mask) << got.Output;
    EXPECT_EQ(blocked_mask, 0u) << got.Output;
    EXPECT_EQ(ignored_mask & (uint64_t{1} << (SIGPIPE - 1)), 0u) << got.Output;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(CommandTest, RegisteredCredentialsReachNoChild) {
  const std::string key = "QUILLMAR_TEST_CHILD_API_KEY";
  secrets::RegisterCredentialEnvKeys(std::vector<std::string>{key});
  ::setenv(key.c_str(), "sk-inherited", 1);
  const std::string script = "echo \"[${" + key + "-unset}] [${QUILLMAR_TEST_KEPT-unset}]\"";
  Outcome inherited = RunShell(script);
  Outcome assembled = RunShell(script, [&](Command& cmd) {
    cmd.SetEnv({"PATH=/usr/bin:/bin", key + "=sk-assembled", "QUILLMAR_TEST_KEPT=kept"});
  });
  ::unsetenv(key.c_str());
  EXPECT_EQ(inherited.Output, "[unset] [unset]\n");
  EXPECT_EQ(assembled.Output, "[unset] [kept]\n");
}

// A cancel function that fails is what Wait reports, with its cause, even
// when the command then ends well.
TEST(CommandTest, AFailedCancelIsWhatWaitReports) {
  testing::TempDir dir;
  const std::string stop = (dir.Path() / "stop").string();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Runs until the cancel function asks it to end, then ends well.
  auto cmd =
      CommandContext(ctx, "sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done", "sh", stop});
  const base::Error refused = base::New("refused to stop");
  cmd->SetCancel([stop, refused]() -> base::Result<void> {
    base::UniqueFd made(::open(stop.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    return base::Fail(refused);
  });
  ASSERT_TRUE(cmd->Start().has_value());
  cancel();
  base::Result<void> waited = cmd->Wait();
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(base::Is(waited.error(), refused)) << waited.error().Message();
}

TEST(CommandTest, ContextEndKillsTheProcess) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto cmd = CommandContext(ctx, "sleep", {"30"});
  ASSERT_TRUE(cmd->Start().has_value());
  auto started = std::chrono::steady_clock::now();
  cancel();
  base::Result<void> waited = cmd->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().Message(), "signal: killed");
  base::Result<void> signalled = cmd->Signal(SIGKILL);
  ASSERT_FALSE(signalled) << "a reaped process is never signalled";
  EXPECT_EQ(signalled.error(), kErrProcessDone);
  // The ended leader is kept unreaped while the command lives: its pid and
  // group id cannot pass to another process, so the group stays safe to
  // signal for members that outlived the leader.
  EXPECT_TRUE(cmd->SignalGroup(SIGKILL));
  std::optional<detail::ProcessEntry> leader = detail::ReadProcessEntry(cmd->Pid());
  ASSERT_TRUE(leader.has_value()) << "the pid is still held";
  EXPECT_EQ(leader->State, 'Z');
}

TEST(CommandTest, WaitDelayClosesPipesHeldByABackgroundProcess) {
  // The shell exits at once; its background child keeps the output pipe.
  auto out = std::make_shared<Capture>();
  auto cmd = NewCommand("sh", {"-c", "sleep 30 & echo started"});
  cmd->SetStdout(out);
  cmd->SetWaitDelay(200ms);
  base::Result<void> ran = cmd->Run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), kErrWaitDelay);
  EXPECT_EQ(out->Text(), "started\n");
}

}  // namespace
}  // namespace quillmar::proc
