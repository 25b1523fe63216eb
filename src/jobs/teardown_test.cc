#include "jobs/teardown.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cond_var.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "jobs/artifact_meta.h"
#include "jobs/manager.h"
#include "jobs/testing/job_helpers.h"
#include "proc/run.h"
#include "testing/process_state.h"
#include "testing/temp_dir.h"

namespace quillmar::jobs {
namespace {

using testing::Latch;
using testing::NoticeSink;
using testing::Returning;
using testing::UntilCancelled;

// Passes output on to the job and keeps a copy the test can wait on.
class TeeWriter : public proc::Writer {
 public:
  explicit TeeWriter(std::shared_ptr<proc::Writer> out) : out_(std::move(out)) {}
  void Write(std::string_view data) override {
    out_->Write(data);
    {
      base::MutexLock lock(mu_);
      seen_.append(data);
    }
    cv_.NotifyAll();
  }
  std::string WaitFor(std::string_view marker) {
    base::MutexLock lock(mu_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen_.find(marker) == std::string::npos) {
      if (!cv_.WaitUntil(mu_, deadline)) break;
    }
    return seen_;
  }

 private:
  std::shared_ptr<proc::Writer> out_;
  base::Mutex mu_;  // guards seen_
  base::CondVar cv_;
  std::string seen_ GUARDED_BY(mu_);
};

// A bash job with three sleeping descendants, one of them in a session of
// its own; reports their pids, then "ready".
struct TreeJob {
  std::shared_ptr<Job> Job;
  std::vector<pid_t> Pids;
};

TreeJob StartTree(Manager& m, std::string_view session) {
  auto seen = std::make_shared<std::shared_ptr<TeeWriter>>();
  auto started = std::make_shared<Latch>();
  auto job = m.StartForSession(session, "bash", "tree", [seen, started](const base::Context& ctx,
                                                                        const std::shared_ptr<proc::Writer>& out) {
    auto tee = std::make_shared<TeeWriter>(out);
    *seen = tee;
    started->Open();
    auto cmd = proc::CommandContext(
        ctx, "bash",
        {"-c", "sleep 300 & echo $!; sleep 300 & echo $!; setsid sleep 300 & echo $!; echo ready; wait"});
    cmd->SetStdout(tee);
    cmd->SetStderr(tee);
    proc::RunResult run = proc::RunCommand(ctx, cmd, proc::RunOptions{.Tracked = true});
    return JobOutcome{"", run.Err};
  });
  started->Wait();
  std::istringstream lines((*seen)->WaitFor("ready"));
  TreeJob out{job, {}};
  for (std::string line; std::getline(lines, line);) {
    if (line != "ready" && !line.empty()) out.Pids.push_back(std::stoi(line));
  }
  return out;
}

bool Ended(pid_t pid) { return ::quillmar::testing::ProcessEnded(pid); }

bool AllEnded(const std::vector<pid_t>& pids) { return ::quillmar::testing::EventuallyEnded(pids); }

TEST(TeardownTest, DestroyingASessionEndsEveryProcessTree) {
  auto sink = std::make_shared<NoticeSink>();
  auto m = Manager::New(sink);
  TreeJob a = StartTree(*m, "s1");
  TreeJob b = StartTree(*m, "s1");
  TreeJob other = StartTree(*m, "s2");
  ASSERT_EQ(a.Pids.size(), 3u);
  ASSERT_EQ(b.Pids.size(), 3u);

  SessionTeardown teardown = m->BeginDestroySession("s1");
  EXPECT_TRUE(m->IsDestroying("s1"));
  ASSERT_EQ(teardown.Targets.size(), 2u);
  EXPECT_EQ(a.Job->CurrentStatus(), "killed") << "killed at once";
  TeardownResult result = m->WaitTeardown(base::Background(), teardown, std::chrono::seconds(20));
  EXPECT_FALSE(result.HasTimedOut());
  std::vector<pid_t> all = a.Pids;
  all.insert(all.end(), b.Pids.begin(), b.Pids.end());
  EXPECT_TRUE(AllEnded(all)) << "a process of the destroyed session survived";
  EXPECT_FALSE(Ended(other.Pids[0])) << "another session's job was touched";
  // Jobs of a session under teardown leave no notes and no notices.
  EXPECT_EQ(m->DrainCompletedNoteForSession("s1"), "");
  for (const std::string& text : sink->Texts()) EXPECT_EQ(text.find("killed"), std::string::npos) << text;

  m->FinishDestroySession("s1");
  EXPECT_FALSE(m->IsDestroying("s1"));
  EXPECT_FALSE(m->OutputForSession("s1", a.Job->ID).Found);
  EXPECT_TRUE(m->WaitForSession(base::Background(), "s1", {a.Job->ID}, 0).empty());

  // Closing the manager ends the remaining tree too.
  EXPECT_TRUE(m->CloseWithGrace(std::chrono::seconds(20)).empty());
  EXPECT_TRUE(AllEnded(other.Pids));
  EXPECT_EQ(other.Job->CurrentStatus(), "killed");
}

TEST(TeardownTest, AJobThatIgnoresCancellationIsReportedNotForced) {
  auto sink = std::make_shared<NoticeSink>();
  auto m = Manager::New(sink);
  Latch release;
  auto stubborn = m->StartForSession("s1", "bash", "say \"hi\"", [&](const base::Context&, const auto&) {
    release.Wait();
    return JobOutcome{};
  });
  auto finished = m->StartForSession("s1", "bash", "", Returning("", ""));
  finished->Done().Recv();

  SessionTeardown teardown = m->BeginDestroySession("s1");
  ASSERT_EQ(teardown.Targets.size(), 1u) << "a job that finished as done is no target";
  TeardownResult result = m->WaitTeardown(base::Background(), teardown, base::Duration::zero());
  ASSERT_EQ(result.TimedOut.size(), 1u);
  EXPECT_EQ(result.TimedOut[0].ID, stubborn->ID);
  // The job never ends before release: any bounded wait shows it was not awaited.
  EXPECT_LT(result.TimedOut[0].Waited, std::chrono::seconds(30));
  std::vector<event::Event> events = sink->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Text, "Background job teardown timed out.");
  EXPECT_EQ(events.back().Level, event::Level::kWarn);
  EXPECT_TRUE(events.back().Detail.starts_with(
      "background job teardown timed out during destroy session s1: bash-1 kind=bash "
      "label=\"say \\\"hi\\\"\""))
      << events.back().Detail;

  release.Open();
  stubborn->Done().Recv();
  EXPECT_EQ(stubborn->CurrentStatus(), "killed");
  EXPECT_EQ(m->DrainCompletedNoteForSession("s1"), "");
  // The killed job is a target again, and a wait on it returns at once.
  SessionTeardown again = m->BeginDestroySession("s1");
  ASSERT_EQ(again.Targets.size(), 1u);
  const size_t before = sink->Events().size();
  EXPECT_FALSE(m->WaitTeardown(base::Background(), again, base::Duration::zero()).HasTimedOut());
  EXPECT_EQ(sink->Events().size(), before);
  EXPECT_TRUE(m->BeginDestroySession("  ").Targets.empty());
}

TEST(TeardownTest, CloseReportsJobsStillRunningAfterTheGrace) {
  auto sink = std::make_shared<NoticeSink>();
  auto m = Manager::New(sink);
  Latch release;
  auto job = m->Start("task", "", [&](const base::Context&, const auto&) {
    release.Wait();
    return JobOutcome{};
  });
  std::vector<TeardownJob> late = m->CloseWithGrace(std::chrono::milliseconds(20));
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].ID, job->ID);
  EXPECT_TRUE(sink->Events().back().Detail.starts_with(
      "background job teardown timed out during close: task-1 kind=task waited="))
      << sink->Events().back().Detail;
  release.Open();
  job->Done().Recv();
  EXPECT_EQ(job->CurrentStatus(), "killed");
}

TEST(TeardownTest, TimeoutDetailPrintsTheWaitInSeconds) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  const struct {
    base::Duration waited;
    std::string_view text;
  } kCases[] = {
      {milliseconds(20), " waited=0.02s"},
      {milliseconds(1), " waited=0.001s"},
      {microseconds(999'600), " waited=1s"},
      {milliseconds(15'002), " waited=15.002s"},
      {milliseconds(60'500), " waited=1m0.5s"},
      {microseconds(300), " waited=0s"},
      {base::Duration::zero(), ""},
  };
  for (const auto& c : kCases) {
    const std::string detail =
        SessionTeardowns::TimeoutDetail(" close ", {TeardownJob{"task-1", "task", "", c.waited}});
    EXPECT_EQ(detail, "background job teardown timed out during close: task-1 kind=task" +
                          std::string(c.text))
        << c.waited.count() << "ns";
  }
}

TEST(TeardownTest, CloseWithEveryJobFinishedReportsNothing) {
  auto sink = std::make_shared<NoticeSink>();
  auto m = Manager::New(sink);
  m->Start("bash", "", Returning("", ""))->Done().Recv();
  const size_t before = sink->Events().size();
  EXPECT_TRUE(m->CloseWithGrace(std::chrono::seconds(1)).empty());
  EXPECT_EQ(sink->Events().size(), before);
  m->CloseAsync();  // a second close is harmless
}

// Kill, wait, output reads and close from many tasks at once: every job
// ends killed, nothing deadlocks, nothing is lost.
TEST(TeardownTest, KillWaitAndCloseRaceEachOther) {
  for (int round = 0; round < 5; ++round) {
    auto m = Manager::New(std::make_shared<NoticeSink>());
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<Job>> jobs;
    for (int i = 0; i < 8; ++i) {
      jobs.push_back(m->StartForSession(i % 2 ? "s1" : "s2", "bash", "", UntilCancelled("x")));
      ids.push_back(jobs.back()->ID);
    }
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (const std::string& id : ids) m->Kill(id);
    });
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      std::vector<Result> results = m->Wait(base::Background(), ids, 30);
      EXPECT_EQ(results.size(), ids.size());
    });
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      EXPECT_TRUE(m->CloseWithGrace(std::chrono::seconds(30)).empty());
    });
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (const std::string& id : ids) (void)m->Output(id);
      (void)m->BeginDestroySession("s1");
      (void)m->Running();
    });
    go = true;
    for (std::thread& t : threads) t.join();
    for (const std::shared_ptr<Job>& job : jobs) {
      job->Done().Recv();
      EXPECT_EQ(job->CurrentStatus(), "killed") << job->ID;
    }
  }
}

TEST(EvidenceTest, PublishedReceiptsAreLeasedUntilCommitted) {
  ::quillmar::testing::TempDir dir;
  auto m = Manager::New(nullptr);
  m->SetActiveSessionPath("p1", dir.Join("p1.jsonl"));
  Latch published, finish;
  auto job = m->StartForSession("p1", "task", "", [&](const base::Context& ctx, const auto&) {
    evidence::Receipt write;
    write.ToolName = "write_file";
    write.Success = true;
    write.Write = true;
    write.Mutation = true;
    write.Paths = {"docs/readme.md"};
    PublishEvidence(ctx, {write}, " /work/repo ");
    PublishEvidence(ctx, {}, "/elsewhere");
    published.Open();
    finish.Wait();
    return JobOutcome{};
  });
  published.Wait();
  EXPECT_FALSE(m->TryLeaseEvidenceForSession("p1", job->ID).has_value());
  EXPECT_TRUE(m->LeaseEvidenceForSession("p1", job->ID).Receipts.empty());
  EXPECT_TRUE(m->PendingEvidenceJobIdsForSession("p1").empty());
  finish.Open();
  job->Done().Recv();

  for (int i = 0; i < 2; ++i) {
    std::optional<evidence::ChildEvidenceSummary> lease =
        m->TryLeaseEvidenceForSession("p1", job->ID);
    ASSERT_TRUE(lease.has_value());
    ASSERT_EQ(lease->Receipts.size(), 1u);
    EXPECT_EQ(lease->WorkspaceRoot, "/work/repo");
  }
  EXPECT_EQ(m->PendingEvidenceJobIdsForSession("p1"), std::vector<std::string>{job->ID});
  const std::string meta_path = dir.Join("p1.jobs/" + job->ID + ".json");
  auto meta = ReadMeta(meta_path);
  ASSERT_TRUE(meta.has_value());
  ASSERT_TRUE(meta->MutationEvidence);
  EXPECT_EQ(meta->MutationEvidence->Paths, std::vector<std::string>{"docs/readme.md"});

  m->CommitEvidenceForSession("p1", job->ID);
  std::optional<evidence::ChildEvidenceSummary> after =
      m->TryLeaseEvidenceForSession("p1", job->ID);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->Receipts.empty());
  EXPECT_TRUE(m->PendingEvidenceJobIdsForSession("p1").empty());
  EXPECT_FALSE(ReadMeta(meta_path)->MutationEvidence);

  // A job without receipts: committing leaves its metadata alone.
  auto plain = m->StartForSession("p1", "task", "", Returning("", ""));
  plain->Done().Recv();
  const std::string plain_meta = ::quillmar::testing::ReadFile(dir.Join("p1.jobs/" + plain->ID + ".json"));
  m->CommitEvidenceForSession("p1", plain->ID);
  EXPECT_EQ(::quillmar::testing::ReadFile(dir.Join("p1.jobs/" + plain->ID + ".json")), plain_meta);
  PublishEvidence(base::Background(), {evidence::Receipt{}}, "/x");  // no job: nothing happens
}

}  // namespace
}  // namespace quillmar::jobs
