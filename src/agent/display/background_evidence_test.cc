#include "agent/display/background_evidence.h"

#include <gtest/gtest.h>

#include "base/channel.h"
#include "evidence/testing/receipts.h"
#include "testing/temp_dir.h"

namespace quillmar::agent::display {
namespace {

// A background job that publishes a child's evidence and then waits until
// the test lets it finish.
struct BackgroundRun {
  std::shared_ptr<jobs::Job> Job;
  base::Channel<bool> Finish{1};
};

TEST(BackgroundEvidenceTest, LeasedOncePerRunAndOfferedAgainUntilCommitted) {
  ::quillmar::testing::TempDir dir;
  auto manager = jobs::Manager::New(nullptr);
  manager->SetActiveSessionPath("parent", dir.Join("parent.jsonl"));
  const base::Context ctx = jobs::WithSession(base::Context(), "parent");

  evidence::Ledger child;
  child.Record(evidence::testing::Edit({"src/a.cc"}));
  base::Channel<bool> published(1);
  BackgroundRun run;
  run.Job = manager->StartForSession("parent", "task", "child",
                                     [&](const base::Context& job_ctx, const auto&) {
                                       PublishBackgroundEvidence(job_ctx, &child, "  /work/repo ");
                                       published.Send(true);
                                       run.Finish.Recv();
                                       return jobs::JobOutcome{};
                                     });
  published.Recv();

  evidence::Ledger parent;
  // Still running: nothing to lease.
  LeasePendingBackgroundEvidence(ctx, &parent, manager.get(), /*plan_mode=*/false);
  EXPECT_EQ(parent.Len(), 0);

  run.Finish.Send(true);
  run.Job->Done().Recv();

  // Plan mode and missing services lease nothing.
  LeasePendingBackgroundEvidence(ctx, &parent, manager.get(), /*plan_mode=*/true);
  LeasePendingBackgroundEvidence(ctx, &parent, nullptr, false);
  EXPECT_EQ(parent.Len(), 0);

  LeasePendingBackgroundEvidence(ctx, &parent, manager.get(), false);
  ASSERT_EQ(parent.Len(), 1);
  EXPECT_EQ(parent.Receipts()[0].Paths, std::vector<std::string>{"src/a.cc"});
  // A second lease in the same run merges nothing more.
  LeasePendingBackgroundEvidence(ctx, &parent, manager.get(), false);
  EXPECT_EQ(parent.Len(), 1);

  // A turn that failed commits nothing: the next turn's fresh ledger gets
  // the evidence again.
  parent.Reset();
  LeasePendingBackgroundEvidence(ctx, &parent, manager.get(), false);
  EXPECT_EQ(parent.Len(), 1);

  // A turn that ended well commits: the evidence is not offered again.
  CommitBackgroundEvidence(&parent, manager.get());
  EXPECT_TRUE(manager->PendingEvidenceJobIdsForSession("parent").empty());
  parent.Reset();
  LeasePendingBackgroundEvidence(ctx, &parent, manager.get(), false);
  EXPECT_EQ(parent.Len(), 0);
}

}  // namespace
}  // namespace quillmar::agent::display
