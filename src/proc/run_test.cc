#include "proc/run.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/cond_var.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "proc/process_table.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/process_state.h"
#include "testing/temp_dir.h"

namespace quillmar::proc {
namespace {

using namespace std::chrono_literals;

bool EventuallyGone(uint32_t pid) { return testing::EventuallyEnded({static_cast<pid_t>(pid)}); }

uint32_t WaitForPid(const std::string& path) {
  EXPECT_TRUE(testing::Eventually([&] { return !testing::ReadFile(path).empty(); })) << path;
  return static_cast<uint32_t>(std::stoul("0" + testing::ReadFile(path)));
}

std::string DaemonScript(const testing::TempDir& dir) {
  // A double-forked session leader that ignores SIGTERM and keeps the
  // output pipe open, beside a foreground sleep.
  return "( setsid sh -c 'trap \"\" TERM; echo $$ > " + dir.Join("daemon.tmp") + "; mv " +
         dir.Join("daemon.tmp") + " " + dir.Join("daemon") + "; exec sleep 300' & ); sleep 300";
}

TEST(RunCommandTest, TrackedCancelKillsTheWholeTreeAndReportsTheCause) {
  testing::TempDir dir;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto cmd = CommandContext(ctx, "sh", {"-c", DaemonScript(dir)});
  class Sink : public Writer {
    void Write(std::string_view) override {}
  };
  cmd->SetStdout(std::make_shared<Sink>());
  std::thread canceller([&] {
    WaitForPid(dir.Join("daemon"));
    cancel();
  });
  auto started = std::chrono::steady_clock::now();
  // The grace is wide so that a loaded machine still kills the tree within
  // it; the path past the grace has tests of its own.
  RunResult result = RunCommand(ctx, cmd,
                                {.Tracked = true,
                                 .CancelWaitGrace = 20s,
                                 .Source = "bash_tool",
                                 .CommandPreview = "x"});
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_TRUE(result.Tracked);
  ASSERT_TRUE(result.Err);
  const CanceledWaitError* canceled = base::As<CanceledWaitError>(result.Err);
  ASSERT_NE(canceled, nullptr) << result.Err.Message();
  EXPECT_EQ(result.Err.Message(), "context canceled");
  EXPECT_TRUE(base::Is(result.Err, base::kErrCanceled));
  RunDiagnostics diag = result.Tracked->Diagnostics();
  EXPECT_EQ(diag.Source, "bash_tool");
  EXPECT_EQ(diag.RootPid, cmd->Pid());
  EXPECT_TRUE(diag.Tracked);
  EXPECT_TRUE(diag.JobObjectCreated);
  // Whether the tracker was attached depends on whether the cancel came
  // before it: both are fine, the tree dies either way.
  EXPECT_GE(diag.KillCalls, 1);
  EXPECT_FALSE(diag.CancelWaitGraceExpired);
  EXPECT_TRUE(EventuallyGone(WaitForPid(dir.Join("daemon"))));
}

TEST(RunCommandTest, UntrackedCancelKillsTheTreeToo) {
  testing::TempDir dir;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto cmd = CommandContext(ctx, "sh", {"-c", DaemonScript(dir)});
  std::thread canceller([&] {
    WaitForPid(dir.Join("daemon"));
    cancel();
  });
  RunResult result = RunCommand(ctx, cmd, {.Tracked = false});
  canceller.join();
  EXPECT_EQ(result.Tracked, nullptr);
  EXPECT_EQ(result.Err.Message(), "signal: killed");
  EXPECT_TRUE(EventuallyGone(WaitForPid(dir.Join("daemon"))));
}

TEST(RunCommandTest, CleanRunReturnsTheWaitResult) {
  RunResult ok = RunCommand(base::Background(), NewCommand("true", {}), {.Tracked = true});
  EXPECT_FALSE(ok.Err);
  ASSERT_TRUE(ok.Tracked);
  EXPECT_EQ(ok.Tracked->Diagnostics().KillCalls, 0);
  RunResult failed = RunCommand(base::Background(), NewCommand("false", {}), {.Tracked = true});
  EXPECT_EQ(failed.Err.Message(), "exit status 1");
  RunResult missing =
      RunCommand(base::Background(), NewCommand("quillmar-no-such-program", {}), {.Tracked = true});
  ASSERT_TRUE(missing.Tracked);
  EXPECT_TRUE(missing.Err);
  missing.Tracked->Kill();  // harmless on a command that never started
}

TEST(RunOptionsTest, ZeroAndNegativeDurationsTakeTheDefaults) {
  RunOptions got = detail::NormalizeRunOptions({.CancelWaitGrace = -1s,
                                                .CancelRetryInterval = 0s,
                                                .CancelRetryWindow = -5ms});
  EXPECT_EQ(got.CancelWaitGrace, 1s);
  EXPECT_EQ(got.CancelRetryInterval, 500ms);
  EXPECT_EQ(got.CancelRetryWindow, 5s);
  RunOptions kept = detail::NormalizeRunOptions({.CancelWaitGrace = 2s});
  EXPECT_EQ(kept.CancelWaitGrace, 2s);
}

TEST(CanceledWaitErrorTest, MessageAndMembers) {
  base::Error cause = base::New("shell foreground timeout");
  base::Error wait_err = base::New("signal: killed");
  base::Error both = base::Make<CanceledWaitError>(cause, wait_err);
  EXPECT_EQ(both.Message(), "shell foreground timeout");
  EXPECT_TRUE(base::Is(both, cause));
  EXPECT_TRUE(base::Is(both, wait_err));
  EXPECT_EQ(base::Make<CanceledWaitError>(base::Error(), wait_err).Message(), "signal: killed");
  base::Error none = base::Make<CanceledWaitError>(base::Error(), base::Error());
  EXPECT_EQ(none.Message(), "command wait canceled");
  EXPECT_TRUE(none.Get()->Unwrap().empty());
}

TEST(TrackedCommandTest, KillBeforeStartKillsWhatArrivesLater) {
  auto cmd = NewCommand("sleep", {"30"});
  auto tracked = std::make_shared<TrackedCommand>(cmd);
  tracked->Kill();
  base::Result<std::shared_ptr<Job>> job = StartTracked(cmd);
  ASSERT_TRUE(job.has_value());
  tracked->SetStarted(*job);  // terminates the new job at once
  EXPECT_EQ(testing::ErrorOf(cmd->Wait()).Message(), "signal: killed");
  std::shared_ptr<TreeTracker> tree = std::make_shared<TreeTracker>(0, "", 10ms);
  tracked->SetTree(tree);  // killed and stopped, not attached
  RunDiagnostics diag = tracked->Diagnostics();
  EXPECT_FALSE(diag.TreeTrackerStarted);
  EXPECT_TRUE(diag.JobObjectCreated);
  EXPECT_EQ(diag.KillCalls, 1);
}

// A wait operation the test releases by hand.
class Gate {
 public:
  base::Result<void> Wait() {
    base::MutexLock lock(mutex_);
    while (!open_) cv_.Wait(mutex_);
    if (result_) return base::Fail(result_);
    return {};
  }
  void Open(base::Error result) {
    {
      base::MutexLock lock(mutex_);
      open_ = true;
      result_ = std::move(result);
    }
    cv_.NotifyAll();
  }

 private:
  base::Mutex mutex_;
  base::CondVar cv_;
  bool open_ GUARDED_BY(mutex_) = false;
  base::Error result_ GUARDED_BY(mutex_);
};

TEST(WaitForTrackedCommandTest, WaitWithinGraceGivesCanceledWaitError) {
  base::FakeClock clock;
  auto tracked = std::make_shared<TrackedCommand>(NewCommand("true", {}));
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto gate = std::make_shared<Gate>();
  cancel(base::New("shell foreground timeout"));
  std::thread opener([&] {
    clock.WaitForTimers(1);  // the grace timer is armed
    gate->Open(base::New("signal: killed"));
  });
  base::Error err = testing::ErrorOf(detail::WaitForTrackedCommand(
      ctx, tracked, [gate] { return gate->Wait(); }, 1s, 500ms, 5s, clock));
  opener.join();
  EXPECT_EQ(err.Message(), "shell foreground timeout");
  ASSERT_NE(base::As<CanceledWaitError>(err), nullptr);
  EXPECT_EQ(tracked->Diagnostics().KillCalls, 1);
}

TEST(WaitForTrackedCommandTest, BlockedWaitReturnsAfterGraceAndRetriesKills) {
  auto logs = std::make_shared<base::CapturedLog>();
  base::ScopedLogSink scoped(logs);
  base::FakeClock clock;
  auto tracked = std::make_shared<TrackedCommand>(NewCommand("true", {}));
  tracked->SeedDiagnostics({.Source = "bash_tool", .CommandPreview = "curl -H 'Authorization: Bearer abcdefghijklmnopqrstuvwxyz'"});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto gate = std::make_shared<Gate>();
  cancel();
  std::thread driver([&] {
    clock.WaitForTimers(1);
    clock.Advance(1s);  // the grace ends with the wait still blocked
  });
  base::Error err = testing::ErrorOf(detail::WaitForTrackedCommand(
      ctx, tracked, [gate] { return gate->Wait(); }, 1s, 500ms, 5s, clock));
  driver.join();
  EXPECT_EQ(err, base::kErrCanceled);
  RunDiagnostics diag = tracked->Diagnostics();
  EXPECT_TRUE(diag.CancelWaitGraceExpired);
  EXPECT_EQ(diag.CancelRetryWindowMillis, 5000);

  clock.WaitForTimers(2);  // the retry task's window timer and ticker
  clock.Advance(500ms);
  EXPECT_TRUE(testing::Eventually([&] { return tracked->Diagnostics().RetryKillCalls >= 1; }));
  EXPECT_EQ(tracked->Diagnostics().RetryKillCalls, 1);
  gate->Open(base::Error());  // the wait returns: the retry task stops quietly
  tracked.reset();            // joins the retry task

  std::vector<std::string> lines = logs->Lines();
  ASSERT_EQ(lines.size(), 1u);
  std::string logged = lines[0];
  EXPECT_NE(logged.find("proc: command wait still blocked after cancellation"), std::string::npos);
  EXPECT_EQ(logged.find("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << logged;
}

}  // namespace
}  // namespace quillmar::proc
