#include "jobs/manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "jobs/testing/job_helpers.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace quillmar::jobs {
namespace {

using testing::Latch;
using testing::NoticeSink;
using testing::Returning;
using testing::UntilCancelled;

Status WaitStatus(Manager& m, const std::shared_ptr<Job>& job) {
  job->Done().Recv();
  return job->CurrentStatus();
}

class ManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<NoticeSink> sink_ = std::make_shared<NoticeSink>();
  std::shared_ptr<Manager> m_ = Manager::New(sink_);
};

TEST_F(ManagerTest, RefusesInvalidSessionsAndKinds) {
  struct Case {
    std::string Name;
    std::string Session;
    std::string Kind;
    std::string WantErr;
  };
  const Case cases[] = {
      {"empty kind", "s1", "  ", "jobs: kind must not be empty"},
      {"separator in kind", "s1", "a/b", "jobs: kind contains path separator '/' at index 1"},
      {"backslash in session", "a\\b", "bash",
       "jobs: parentSession contains path separator '\\' at index 1"},
      {"reserved session", "..", "bash", "jobs: parentSession is reserved (\"..\")"},
      {"control character", "s\x01", "bash",
       "jobs: parentSession contains control character 0x01 at index 1"},
  };
  int64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::shared_ptr<Job> job = m_->StartForSession(c.Session, c.Kind, "label", Returning("", "x"));
    EXPECT_EQ(job->ID, "invalid-" + std::to_string(++n));
    EXPECT_TRUE(job->Done().Closed());
    EXPECT_EQ(job->CurrentStatus(), "failed");
    Manager::OutputRead read = m_->OutputForSession(c.Session, job->ID);
    EXPECT_TRUE(read.Found);
    EXPECT_EQ(read.Output, "job artifact incomplete: " + c.WantErr);
  }
  // The refusals report like failed jobs, but nothing announces a start.
  for (const std::string& text : sink_->Texts()) {
    EXPECT_TRUE(text.ends_with(" failed: needs attention")) << text;
  }
  EXPECT_NE(m_->DrainCompletedNote().find("invalid-1 (label) — failed"), std::string::npos);
}

TEST_F(ManagerTest, IdsShareOneSequenceAcrossSessionsAndKinds) {
  auto a = m_->StartForSession("s1", "bash", "", Returning("", ""));
  auto b = m_->StartForSession("s2", "bash", "", Returning("", ""));
  auto c = m_->Start("task", "", Returning("", ""));
  EXPECT_EQ(a->ID, "bash-1");
  EXPECT_EQ(b->ID, "bash-2");
  EXPECT_EQ(c->ID, "task-3");
  for (auto& j : {a, b, c}) j->Done().Recv();
}

TEST_F(ManagerTest, OutcomeDecidesStatusOutputAndNotice) {
  struct Case {
    std::string Name;
    JobFunc Fn;
    std::string WantStatus;
    std::string WantOutput;
    std::string WantNotice;
    event::Level WantLevel;
  };
  const Case cases[] = {
      {"success", Returning("out ", "final"), "done", "out final", "background bash finished: bash-1",
       event::Level::kInfo},
      {"error without output", Returning("", "", base::New("boom")), "failed", "boom",
       "background bash failed: needs attention", event::Level::kWarn},
      {"error with output", Returning("", "partial", base::New("boom")), "failed", "partial",
       "background bash failed: needs attention", event::Level::kWarn},
      {"exception", [](const base::Context&, const std::shared_ptr<proc::Writer>&) -> JobOutcome {
         throw std::runtime_error("bad");
       },
       "failed", "internal error: panic: bad", "background bash failed: needs attention",
       event::Level::kWarn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto sink = std::make_shared<NoticeSink>();
    auto m = Manager::New(sink);
    auto job = m->Start("bash", "", c.Fn);
    EXPECT_EQ(WaitStatus(*m, job), c.WantStatus);
    std::vector<Result> results = m->Wait(base::Background(), {job->ID}, 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Output, c.WantOutput);
    EXPECT_EQ(results[0].Status, c.WantStatus);
    std::vector<event::Event> events = sink->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Text, "background bash started: bash-1");
    EXPECT_EQ(events[1].Kind, event::Kind::kNotice);
    EXPECT_EQ(events[1].Text, c.WantNotice);
    EXPECT_EQ(events[1].Code, "background_job_finished");
    EXPECT_EQ(events[1].Level, c.WantLevel);
    if (c.WantStatus == "failed") {
      EXPECT_TRUE(events[1].Detail.starts_with("background bash failed: bash-1 — ")) << events[1].Detail;
    }
  }
}

TEST_F(ManagerTest, KillWinsOverALateSuccessAndIsReportedOnce) {
  Latch returned;
  auto job = m_->StartForSession("s1", "bash", "sleep", [&](const base::Context& ctx, const auto&) {
    ctx.Wait();
    return JobOutcome{"late", {}};
  });
  EXPECT_TRUE(m_->KillForSession("s1", job->ID));
  EXPECT_EQ(job->CurrentStatus(), "killed");
  EXPECT_FALSE(m_->KillForSession("s1", job->ID));
  EXPECT_EQ(WaitStatus(*m_, job), "killed");
  EXPECT_FALSE(m_->Kill(job->ID));
  EXPECT_FALSE(m_->Kill("bash-99"));
  EXPECT_EQ(sink_->Texts().back(), "background bash killed: bash-1");
}

TEST_F(ManagerTest, IncrementalReadsFromTheLogReturnEachByteOnce) {
  Latch written, finish;
  auto job = m_->Start("bash", "", [&](const base::Context&, const std::shared_ptr<proc::Writer>& out) {
    out->Write("one ");
    written.Open();
    finish.Wait();
    out->Write("two");
    return JobOutcome{};
  });
  written.Wait();
  Manager::OutputRead first = m_->Output(job->ID);
  EXPECT_EQ(first.Output, "one ");
  EXPECT_EQ(first.Status, "running");
  EXPECT_EQ(m_->Output(job->ID).Output, "");
  finish.Open();
  job->Done().Recv();
  Manager::OutputRead last = m_->Output(job->ID);
  EXPECT_EQ(last.Output, "two");
  EXPECT_EQ(last.Status, "done");
  EXPECT_EQ(m_->Output(job->ID).Output, "");
  EXPECT_FALSE(m_->Output("nope").Found);
}

// A manager whose temporary folder could not be made keeps output in memory.
class InMemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_ = old;
    ::setenv("TMPDIR", "/nonexistent-quillmar-test", 1);
    m_ = Manager::New(sink_);
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  std::optional<std::string> saved_;
  std::shared_ptr<NoticeSink> sink_ = std::make_shared<NoticeSink>();
  std::shared_ptr<Manager> m_;
};

TEST_F(InMemoryManagerTest, ReadsKeepDeliveringNewBytesOnceTheTailIsFull) {
  Latch step1, step2, finish;
  const std::string big(70000, 'a');
  auto job = m_->Start("bash", "", [&](const base::Context&, const std::shared_ptr<proc::Writer>& out) {
    out->Write(big);
    step1.Open();
    step2.Wait();
    out->Write("fresh");
    finish.Wait();
    return JobOutcome{"final", {}};
  });
  step1.Wait();
  Manager::OutputRead read = m_->Output(job->ID);
  // Only the in-memory tail survives, and the read says so.
  EXPECT_EQ(read.Output.substr(0, 65536), std::string(65536, 'a'));
  EXPECT_NE(read.Output.find("job artifact incomplete: artifact directory unavailable"),
            std::string::npos);
  step2.Open();
  // Wait until the second write landed.
  ASSERT_TRUE(::quillmar::testing::Eventually(
      [&] { return m_->Output(job->ID).Output.find("fresh") != std::string::npos; }))
      << "the bytes written after the tail filled never arrived";
  finish.Open();
  job->Done().Recv();
  const std::string suffix = "\njob artifact incomplete: artifact directory unavailable";
  EXPECT_EQ(m_->Output(job->ID).Output, "final" + suffix);
  // The final output was delivered once.
  EXPECT_EQ(m_->Output(job->ID).Output, suffix.substr(1));
  std::vector<Result> results = m_->Wait(base::Background(), {job->ID}, 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Output, "final" + suffix);
}

TEST_F(InMemoryManagerTest, FinalOutputArrivesOnceWithoutALog) {
  auto job = m_->Start("bash", "", Returning("", "result"));
  job->Done().Recv();
  const std::string suffix = "\njob artifact incomplete: artifact directory unavailable";
  EXPECT_EQ(m_->Output(job->ID).Output, "result" + suffix);
  EXPECT_EQ(m_->Output(job->ID).Output, suffix.substr(1));
}

TEST_F(ManagerTest, WaitPicksJobsAndStopsAtTheTimeout) {
  EXPECT_TRUE(m_->Wait(base::Background(), {"bash-404"}, 0).empty());
  EXPECT_TRUE(m_->WaitForSession(base::Background(), "s1", {}, 0).empty());

  auto quick = m_->StartForSession("s1", "bash", "", Returning("", "q"));
  quick->Done().Recv();
  auto slow = m_->StartForSession("s1", "bash", "", UntilCancelled("partial"));
  // Repeated ids are kept, misses skipped.
  const auto start = std::chrono::steady_clock::now();
  std::vector<Result> results =
      m_->WaitForSession(base::Background(), "s1", {slow->ID, "x", quick->ID, slow->ID}, 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Status, "running");
  EXPECT_EQ(results[0].Output, "partial");
  EXPECT_EQ(results[1].Output, "q");
  // Waiting never moves the read position.
  EXPECT_EQ(m_->OutputForSession("s1", slow->ID).Output, "partial");

  // No ids: the running jobs of the session; a cancelled context ends the wait.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  results = m_->WaitForSession(ctx, "s1", {}, 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].ID, slow->ID);
  EXPECT_TRUE(m_->KillForSession("s1", slow->ID));
  results = m_->WaitForSession(base::Background(), "s1", {slow->ID}, 0);
  EXPECT_EQ(results[0].Status, "killed");
}

TEST_F(ManagerTest, ReservationsCountUnfinishedJobsOfTheKind) {
  std::vector<std::shared_ptr<Job>> running;
  for (int i = 0; i < 2; ++i) running.push_back(m_->StartForSession("s1", "task", "", UntilCancelled()));
  running.push_back(m_->StartForSession("s2", "task", "", UntilCancelled()));
  running.push_back(m_->StartForSession("s1", "bash", "", UntilCancelled()));

  Manager::Reservation none = m_->ReserveStartForSession("s1", "task", 0);
  EXPECT_TRUE(none.Reserved);
  EXPECT_EQ(none.Count, 0);

  Manager::Reservation first = m_->ReserveStartForSession("s1", "task", 3);
  EXPECT_TRUE(first.Reserved);
  EXPECT_EQ(first.Count, 2);
  Manager::Reservation refused = m_->ReserveStartForSession("s1", "task", 3);
  EXPECT_FALSE(refused.Reserved);
  EXPECT_EQ(refused.Count, 3);
  // A blank session counts every session's jobs, and only its own reservations.
  Manager::Reservation all = m_->ReserveStartForSession("", "task", 5);
  EXPECT_EQ(all.Count, 3);
  all.Release();
  first.Release();
  first.Release();  // the second call releases nothing
  EXPECT_EQ(m_->ReserveStartForSession("s1", "task", 3).Count, 2);
  for (auto& job : running) m_->Kill(job->ID);
}

TEST_F(ManagerTest, CompletionNotesDrainPerSessionInOrderOnce) {
  m_->StartForSession("s1", "bash", "ls", Returning("", ""))->Done().Recv();
  m_->StartForSession("s2", "bash", "", Returning("", ""))->Done().Recv();
  m_->StartForSession("s1", "task", "", Returning("", "", base::New("x")))->Done().Recv();
  EXPECT_EQ(m_->DrainCompletedNoteForSession("s1"),
            "Background job updates since your last message: bash-1 (ls) — done; task-3 — "
            "failed. Read their output with bash_output or wait if you still need it.");
  EXPECT_EQ(m_->DrainCompletedNoteForSession("s1"), "");
  EXPECT_NE(m_->DrainCompletedNote().find("bash-2 — done"), std::string::npos);
  EXPECT_EQ(m_->DrainCompletedNote(), "");
}

TEST_F(ManagerTest, NoticesFollowTheActiveSession) {
  m_->SetActiveSession(" s1 ");
  m_->StartForSession("s2", "bash", "", Returning("", ""))->Done().Recv();
  EXPECT_TRUE(sink_->Events().empty());
  m_->StartForSession("s1", "bash", "", Returning("", ""))->Done().Recv();
  m_->Start("bash", "", Returning("", ""))->Done().Recv();
  EXPECT_EQ(sink_->Events().size(), 4u);
}

TEST_F(ManagerTest, RunningListsUnfinishedJobsAsRunning) {
  Latch may_return;
  auto job =
      m_->StartForSession("s1", "bash", "sleep 9", [&](const base::Context& ctx, const auto&) {
        ctx.Wait();
        may_return.Wait();  // keeps running after the kill until the list was read
        return JobOutcome{};
      });
  EXPECT_TRUE(m_->KillForSession("s1", job->ID));
  std::vector<View> views = m_->RunningForSession("s1");
  may_return.Open();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].Status, "running");
  EXPECT_EQ(views[0].Label, "sleep 9");
  job->Done().Recv();
  EXPECT_FALSE(m_->HasUnfinishedForSession("s1"));
  auto encoded = EncodeView(View{"bash-1", "bash", "a<b", "running", 5});
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(*encoded,
            R"({"id":"bash-1","kind":"bash","label":"a\u003cb","status":"running","startedAt":5})");
}

TEST(ManagerStallTest, WarnsOnceWhenQuietForTheThreshold) {
  base::FakeClock clock;
  auto sink = std::make_shared<NoticeSink>();
  auto m = Manager::New(sink, {.StalledWarningAfter = std::chrono::seconds(900)}, clock);
  Latch wrote;
  auto job = m->StartForSession("s1", "bash", "", [&](const base::Context& ctx,
                                                      const std::shared_ptr<proc::Writer>& out) {
    wrote.Wait();
    out->Write("x");
    ctx.Wait();
    return JobOutcome{};
  });
  clock.WaitForTimers(1);
  clock.Advance(std::chrono::seconds(600));
  wrote.Open();  // output at 600 s postpones the warning to 1500 s
  while (m->Output(job->ID).Output.empty()) std::this_thread::yield();
  clock.Advance(std::chrono::seconds(300));
  clock.WaitForTimers(1);
  EXPECT_EQ(sink->Events().size(), 1u) << "no warning at 900 s: output came at 600 s";
  clock.Advance(std::chrono::seconds(600));
  EXPECT_TRUE(::quillmar::testing::Eventually([&] { return sink->Events().size() >= 2; }));
  std::vector<event::Event> events = sink->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].Text,
            "background bash still running after 15m0s with no visible output: bash-1");
  EXPECT_EQ(events[1].Level, event::Level::kWarn);
  EXPECT_NE(m->DrainCompletedNote().find("bash-1 is still running after 15m0s"), std::string::npos);
  clock.Advance(std::chrono::seconds(3600));
  EXPECT_TRUE(m->Kill(job->ID));
  job->Done().Recv();
  EXPECT_EQ(sink->Events().size(), 3u) << "one warning per job";
}

TEST(ManagerOptionsTest, ObserverRecorderAndContextValues) {
  std::vector<DoneSignal> observed;
  struct Recorder : TaskRecorder {
    base::Mutex Mu;
    std::vector<std::string> Calls GUARDED_BY(Mu);
    void RecordDone(std::string_view id, std::string_view status, const base::Error&) override {
      base::MutexLock lock(Mu);
      Calls.push_back(std::string("done ") + std::string(id) + " " + std::string(status));
    }
    void RecordStart(std::string_view id, std::string_view kind, std::string_view) override {
      base::MutexLock lock(Mu);
      Calls.push_back(std::string("start ") + std::string(id) + " " + std::string(kind));
    }
    std::vector<std::string> Seen() {
      base::MutexLock lock(Mu);
      return Calls;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  auto m =
      Manager::New(nullptr, {.JobStartObserver = [&](DoneSignal d) { observed.push_back(d); }});
  m->SetTaskRecorder(recorder);
  std::string seen_session;
  auto job = m->StartForSession(" s1 ", "bash", "", [&](const base::Context& ctx, const auto&) {
    seen_session = SessionFromContext(ctx);
    return JobOutcome{};
  });
  job->Done().Recv();
  EXPECT_EQ(seen_session, "s1");
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_TRUE(observed[0].Closed());
  EXPECT_EQ(recorder->Seen(), (std::vector<std::string>{"start bash-1 bash", "done bash-1 done"}));

  base::Context ctx = WithManager(base::Background(), m);
  EXPECT_EQ(FromContext(ctx), m);
  EXPECT_EQ(FromContext(WithoutManager(ctx)), nullptr);
  EXPECT_EQ(FromContext(base::Background()), nullptr);
  EXPECT_EQ(SessionFromContext(WithSession(base::Background(), "  s9\n")), "s9");
}

TEST(AppendTailTest, KeepsTheLastBytes) {
  struct Case {
    std::string Tail, More;
    size_t Max;
    std::string Want;
  };
  const Case cases[] = {
      {"abc", "de", 0, ""},    {"abc", "defgh", 4, "efgh"}, {"abc", "de", 4, "bcde"},
      {"ab", "cd", 4, "abcd"}, {"", "", 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppendTail(c.Tail, c.More, c.Max), c.Want)
        << c.Tail << "+" << c.More << " max " << c.Max;
  }
}

}  // namespace
}  // namespace quillmar::jobs
