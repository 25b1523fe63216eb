#include "tool/builtin/bgjobs.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "evidence/context_values.h"
#include "evidence/ledger.h"
#include "jobs/manager.h"
#include "jobs/testing/job_helpers.h"
#include "planmode/policy.h"
#include "testing/error_of.h"
#include "testing/eventually.h"

namespace quillmar::tool::builtin {
namespace {

using jobs::testing::Latch;
using jobs::testing::Returning;
using jobs::testing::UntilCancelled;
using quillmar::testing::ErrorOf;

class JobToolsTest : public ::testing::Test {
 protected:
  base::Context SessionCtx(std::string_view session) const {
    return jobs::WithSession(jobs::WithManager(base::Background(), manager_), session);
  }
  std::shared_ptr<jobs::Job> StartFinished(std::string_view session, std::string written) {
    std::shared_ptr<jobs::Job> job =
        manager_->StartForSession(session, "bash", "", Returning(std::move(written), ""));
    job->Done().Recv();
    return job;
  }
  std::string Run(const Tool& tool, const base::Context& ctx, std::string_view args) {
    base::Result<std::string> out = tool.Execute(ctx, args);
    EXPECT_TRUE(out) << ErrorOf(out).Message();
    return out ? *out : "";
  }

  std::shared_ptr<jobs::Manager> manager_ = jobs::Manager::New(nullptr);
  BashOutput output_;
  KillShell kill_;
  WaitJob wait_;
};

TEST_F(JobToolsTest, RefusesCallsWithoutManagerOrSession) {
  struct Case {
    std::string Name;
    base::Context Ctx;
    std::string WantErr;
  };
  const Case cases[] = {
      {"no manager", jobs::WithSession(base::Background(), "s1"),
       "background jobs are not available in this context"},
      // A lookup without a session would find any session's job of that id.
      {"no session", jobs::WithManager(base::Background(), manager_),
       "background jobs are not available in this context: the call carries no session"},
      {"blank session", SessionCtx("  "),
       "background jobs are not available in this context: the call carries no session"},
  };
  StartFinished("s1", "secret of s1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const Tool* tool : std::initializer_list<const Tool*>{&output_, &kill_, &wait_}) {
      SCOPED_TRACE(tool->Name());
      base::Result<std::string> out = tool->Execute(c.Ctx, R"({"job_id":"bash-1"})");
      EXPECT_EQ(ErrorOf(out).Message(), c.WantErr);
    }
  }
  EXPECT_TRUE(manager_->OutputForSession("s1", "bash-1").Output.find("secret") != std::string::npos)
      << "a refused call must not consume the job's output";
}

TEST_F(JobToolsTest, ArgumentErrors) {
  base::Context ctx = SessionCtx("s1");
  EXPECT_EQ(ErrorOf(output_.Execute(ctx, R"({"job_id":""})")).Message(), "job_id is required");
  EXPECT_EQ(ErrorOf(kill_.Execute(ctx, R"({})")).Message(), "job_id is required");
  EXPECT_TRUE(
      ErrorOf(output_.Execute(ctx, R"({"job_id":5})")).Message().starts_with("invalid args: "));
  EXPECT_TRUE(ErrorOf(wait_.Execute(ctx, R"({"job_ids":"bash-1"})"))
                  .Message()
                  .starts_with("invalid args: "));
  // Names match without regard to case.
  EXPECT_EQ(ErrorOf(output_.Execute(ctx, R"({"JOB_ID":"bash-9"})")).Message(),
            "no background job \"bash-9\"");
}

TEST_F(JobToolsTest, SessionsSeeOnlyTheirOwnJobs) {
  StartFinished("s1", "private\n");
  base::Context other = SessionCtx("s2");
  EXPECT_EQ(ErrorOf(output_.Execute(other, R"({"job_id":"bash-1"})")).Message(),
            "no background job \"bash-1\"");
  EXPECT_EQ(Run(kill_, other, R"({"job_id":"bash-1"})"),
            "Background job \"bash-1\" was not running (already finished or unknown).");
  EXPECT_EQ(Run(wait_, other, R"({"job_ids":["bash-1"]})"), "No background jobs to wait for.");
  EXPECT_EQ(Run(output_, SessionCtx("s1"), R"({"job_id":"bash-1"})"), "[bash-1] done\nprivate\n");
}

TEST_F(JobToolsTest, OutputIsReadOnceAndQuietJobsSaySo) {
  std::shared_ptr<jobs::Job> job =
      manager_->StartForSession("s1", "bash", "sleep", UntilCancelled("started\n"));
  base::Context ctx = SessionCtx("s1");
  // The job writes on its own task; the reads wait for that line.
  std::string seen;
  ASSERT_TRUE(quillmar::testing::Eventually([&] {
    seen += manager_->OutputForSession("s1", "bash-1").Output;
    return seen == "started\n";
  }));
  EXPECT_EQ(Run(output_, ctx, R"({"job_id":"bash-1"})"), "[bash-1] running\n(no new output)");
  EXPECT_EQ(Run(kill_, ctx, R"({"job_id":"bash-1"})"), "Killed background job \"bash-1\".");
  job->Done().Recv();
  EXPECT_EQ(Run(kill_, ctx, R"({"job_id":"bash-1"})"),
            "Background job \"bash-1\" was not running (already finished or unknown).");
}

TEST_F(JobToolsTest, FiltersNewOutputByLine) {
  struct Case {
    std::string Name;
    std::string Written;
    std::string Filter;
    std::string Want;
  };
  const Case cases[] = {
      {"matching lines", "ok 1\nFAIL 2\nok 3\nFAIL 4", "FAIL", "[bash-{}] done\nFAIL 2\nFAIL 4"},
      {"nothing matches", "ok 1\nok 2\n", "FAIL", "[bash-{}] done\n(no new output)"},
      {"partial last line is a line", "a\nb", "^b$", "[bash-{}] done\nb"},
      // The piece after the final line feed is an empty line that an empty
      // match keeps.
      {"empty match keeps the final empty line", "x\ny\n", "", "[bash-{}] done\nx\ny\n"},
      {"blank kept lines", "x\n\ny\n", "^$", "[bash-{}] done\n(no new output)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StartFinished("s1", c.Written);
    std::string id = "bash-" + std::to_string(++n);
    std::string args = R"({"job_id":")" + id + R"(","filter":)" + base::Quote(c.Filter) + "}";
    std::string want = c.Want;
    want.replace(want.find("{}"), 2, std::to_string(n));
    EXPECT_EQ(Run(output_, SessionCtx("s1"), args), want);
  }
}

TEST_F(JobToolsTest, InvalidFilterKeepsTheOutputItConsumed) {
  StartFinished("s1", "line one\nline two\n");
  base::Context ctx = SessionCtx("s1");
  base::Result<std::string> out = output_.Execute(ctx, R"({"job_id":"bash-1","filter":"("})");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Message().starts_with("invalid filter regexp: "))
      << out.error().Message();
  EXPECT_EQ(tool::OutputOf(out.error()), "[bash-1] done\nline one\nline two\n");
  // The read moved on: the output is not offered again.
  EXPECT_EQ(Run(output_, ctx, R"({"job_id":"bash-1"})"), "[bash-1] done\n(no new output)");
}

TEST_F(JobToolsTest, WaitReportsEachJobWithItsLabel) {
  base::Context ctx = SessionCtx("s1");
  EXPECT_EQ(Run(wait_, ctx, ""), "No background jobs to wait for.");
  EXPECT_EQ(Run(wait_, ctx, R"({"job_ids":["bash-7"]})"), "No background jobs to wait for.");
  manager_->StartForSession("s1", "bash", "make test", Returning("built\n", ""));
  manager_->StartForSession("s1", "bash", "", Returning("", ""));
  EXPECT_EQ(Run(wait_, ctx, R"({"job_ids":["bash-1","bash-2"]})"),
            "[bash-1 (make test)] done\nbuilt\n\n\n[bash-2] done");
}

TEST_F(JobToolsTest, WaitWithTimeLimitReturnsRunningJobs) {
  manager_->StartForSession("s1", "bash", "server", UntilCancelled("listening\n"));
  std::string out = Run(wait_, SessionCtx("s1"), R"({"timeout_seconds":1})");
  EXPECT_TRUE(out.starts_with("[bash-1 (server)] running")) << out;
  EXPECT_TRUE(manager_->KillForSession("s1", "bash-1"));
}

TEST_F(JobToolsTest, EvidenceOfAFinishedJobIsMergedOnce) {
  auto publish = [](const base::Context& ctx, const std::shared_ptr<proc::Writer>&) {
    evidence::Receipt receipt;
    receipt.ToolName = "bash";
    receipt.Command = "go test ./...";
    receipt.Success = true;
    jobs::PublishEvidence(ctx, {receipt}, "/ws");
    return jobs::JobOutcome{};
  };
  struct Case {
    std::string Name;
    bool PlanMode;
    int64_t WantReceipts;
  };
  const Case cases[] = {{"merged once", false, 1}, {"not in plan mode", true, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    manager_->StartForSession("s1", "bash", "", publish)->Done().Recv();
    std::string id = "bash-" + std::to_string(++n);
    auto ledger = std::make_shared<evidence::Ledger>();
    base::Context ctx =
        planmode::WithActive(evidence::WithLedger(SessionCtx("s1"), ledger), c.PlanMode);
    Run(output_, ctx, R"({"job_id":")" + id + R"("})");
    Run(wait_, ctx, R"({"job_ids":[")" + id + R"("]})");
    Run(output_, ctx, R"({"job_id":")" + id + R"("})");
    EXPECT_EQ(ledger->Len(), c.WantReceipts);
  }
}

}  // namespace
}  // namespace quillmar::tool::builtin
