#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/json.h"
#include "jobs/artifact_meta.h"
#include "jobs/manager.h"
#include "jobs/testing/job_helpers.h"
#include "testing/temp_dir.h"

namespace quillmar::jobs {
namespace {

namespace fs = std::filesystem;
using testing::Latch;
using testing::NoticeSink;
using testing::Returning;
using testing::UntilCancelled;

int Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST(ArtifactDirTest, SitsBesideTheTranscript) {
  EXPECT_EQ(ArtifactDir("work/s1.jsonl"), "work/s1.jobs");
  EXPECT_EQ(ArtifactDir(" work/s1 "), "work/s1.jobs");
  EXPECT_EQ(ArtifactDir("  "), "");
}

TEST(ArtifactMetaTest, EncodesIndentedInRecordOrderAndReadsBack) {
  ArtifactMeta meta;
  meta.ID = "task-3";
  meta.Kind = "task";
  meta.Status = "done";
  meta.StartedAt = 10;
  meta.FinishedAt = 20;
  meta.ArtifactComplete = true;
  meta.LogPath = "task-3.log";
  meta.MutationEvidenceVersion = 1;
  meta.MutationEvidence = MutationEvidence{"medium", {"a.go"}};
  auto text = EncodeArtifactMeta(meta);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\n  \"id\": \"task-3\",\n  \"kind\": \"task\",\n  \"status\": \"done\",\n"
            "  \"startedAt\": 10,\n  \"finishedAt\": 20,\n  \"artifactComplete\": true,\n"
            "  \"logPath\": \"task-3.log\",\n  \"mutationEvidenceVersion\": 1,\n"
            "  \"mutationEvidence\": {\n    \"risk\": \"medium\",\n    \"paths\": [\n"
            "      \"a.go\"\n    ]\n  }\n}");
  auto back = DecodeArtifactMeta(*text);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, meta);
  EXPECT_FALSE(DecodeArtifactMeta(R"({"id": 5})").has_value());
  EXPECT_TRUE(DecodeArtifactMeta(R"({"id": "x", "extra": [1]})").has_value());
}

TEST(ArtifactMetaTest, RecoveredEvidenceTrustsPathsOnlyForLowAndMediumRisk) {
  struct Case {
    std::string Name;
    std::string Kind;
    int64_t Version;
    std::optional<MutationEvidence> Evidence;
    int WantReceipts;
    std::vector<std::string> WantPaths;
  };
  const Case cases[] = {
      {"bash job", "bash", 1, MutationEvidence{"low", {"a"}}, 0, {}},
      {"task without change", "task", 1, std::nullopt, 0, {}},
      {"medium risk", "task", 1, MutationEvidence{"medium", {"a", "b"}}, 1, {"a", "b"}},
      {"high risk", "task", 1, MutationEvidence{"high", {"a"}}, 1, {}},
      {"no version", "task", 0, std::nullopt, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ArtifactMeta meta;
    meta.Kind = c.Kind;
    meta.MutationEvidenceVersion = c.Version;
    meta.MutationEvidence = c.Evidence;
    evidence::ChildEvidenceSummary summary = MutationEvidenceFromArtifact(meta);
    ASSERT_EQ(static_cast<int>(summary.Receipts.size()), c.WantReceipts);
    if (c.WantReceipts == 0) continue;
    const evidence::Receipt& r = summary.Receipts[0];
    EXPECT_EQ(r.ToolName, "background_task_recovery");
    EXPECT_TRUE(r.Success && r.Write && r.Mutation);
    EXPECT_EQ(r.Paths, c.WantPaths);
  }
}

class ArtifactsTest : public ::testing::Test {
 protected:
  std::string Transcript(std::string_view name = "s1") const {
    return dir_.Join(std::string(name) + ".jsonl");
  }

  ::quillmar::testing::TempDir dir_;
  std::shared_ptr<NoticeSink> sink_ = std::make_shared<NoticeSink>();
};

TEST_F(ArtifactsTest, FilesBesideTheTranscriptArePrivateAndComplete) {
  auto m = Manager::New(sink_);
  m->SetActiveSessionPath("s1", Transcript());
  auto job = m->StartForSession("s1", "bash", "echo hi", Returning("hi\n", "bye"));
  job->Done().Recv();
  const std::string jobs_dir = dir_.Join("s1.jobs");
  EXPECT_EQ(Mode(jobs_dir), 0700);
  EXPECT_EQ(Mode(jobs_dir + "/bash-1.log"), 0600);
  EXPECT_EQ(::quillmar::testing::ReadFile(jobs_dir + "/bash-1.log"), "hi\nbye");
  auto meta = ReadMeta(jobs_dir + "/bash-1.json");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->Status, "done");
  EXPECT_EQ(meta->Label, "echo hi");
  EXPECT_EQ(meta->SessionId, "s1");
  EXPECT_EQ(meta->OwnerId, m->OwnerId());
  EXPECT_TRUE(meta->ArtifactComplete);
  EXPECT_EQ(meta->LogPath, "bash-1.log");
  EXPECT_GT(meta->FinishedAt, 0);

  auto views = ListArtifactViews(Transcript());
  ASSERT_TRUE(views.has_value());
  ASSERT_EQ(views->size(), 1u);
  EXPECT_TRUE((*views)[0].ArtifactComplete);
  fs::remove(jobs_dir + "/bash-1.log");
  views = ListArtifactViews(Transcript());
  ASSERT_TRUE(views.has_value());
  EXPECT_FALSE((*views)[0].ArtifactComplete) << "a finished job whose log is gone";

  ASSERT_TRUE(RemoveArtifacts(Transcript()).has_value());
  EXPECT_FALSE(fs::exists(jobs_dir));
  views = ListArtifactViews(Transcript());
  ASSERT_TRUE(views.has_value());
  EXPECT_TRUE(views->empty());
}

TEST_F(ArtifactsTest, ListingPutsTheLatestStartFirst) {
  const std::string jobs_dir = dir_.Join("s1.jobs");
  const std::pair<std::string, int64_t> records[] = {{"bash-1", 5}, {"bash-3", 9}, {"bash-2", 9}};
  for (const auto& [id, started] : records) {
    ArtifactMeta meta{.ID = id, .Kind = "bash", .Status = "done", .StartedAt = started};
    ASSERT_TRUE(WriteMeta(jobs_dir + "/" + id + ".json", meta).has_value());
  }
  auto views = ListArtifactViews(Transcript());
  ASSERT_TRUE(views.has_value());
  ASSERT_EQ(views->size(), 3u);
  EXPECT_EQ((*views)[0].ID, "bash-2");
  EXPECT_EQ((*views)[1].ID, "bash-3");
  EXPECT_EQ((*views)[2].ID, "bash-1");
  dir_.WriteFile("s1.jobs/broken.json", "{");
  EXPECT_FALSE(ListArtifactViews(Transcript()).has_value());
}

// A job whose process died mid-write leaves a "running" record and a cut
// log. A later runtime that holds the session takes it in as interrupted;
// while the manager that wrote it is still alive, the record is left alone.
TEST_F(ArtifactsTest, JobKilledMidWriteRecoversAsInterrupted) {
  const std::string crashed = Transcript("crashed");
  {
    auto writer = Manager::New(nullptr);
    writer->SetActiveSessionPath("s1", Transcript());
    Latch halfway;
    auto job = writer->StartForSession("s1", "task", "sub-task",
                                       [&](const base::Context& ctx,
                                           const std::shared_ptr<proc::Writer>& out) {
                                         out->Write("first half ");
                                         halfway.Open();
                                         ctx.Wait();
                                         return JobOutcome{};
                                       });
    halfway.Wait();
    // What a process killed right now leaves on disk.
    fs::create_directories(dir_.Join("crashed.jobs"));
    fs::copy(dir_.Join("s1.jobs"), dir_.Join("crashed.jobs"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto meta = ReadMeta(dir_.Join("crashed.jobs/task-1.json"));
    ASSERT_TRUE(meta.has_value());
    ASSERT_EQ(meta->Status, "running");

    // The writer is alive: the record is not ours to repair.
    auto other =
        Manager::New(sink_, {.SessionOwnershipProbe = [](std::string_view) { return true; }});
    other->SetActiveSessionPath("c1", crashed);
    EXPECT_FALSE(other->Output("task-1").Found);
    EXPECT_EQ(ReadMeta(dir_.Join("crashed.jobs/task-1.json"))->Status, "running");
    writer->CloseWithGrace(std::chrono::seconds(5));
  }

  // Without a probe nothing is taken in; a probe that says "not ours" neither.
  auto no_probe = Manager::New(sink_);
  no_probe->SetActiveSessionPath("c1", crashed);
  EXPECT_FALSE(no_probe->Output("task-1").Found);
  auto not_held =
      Manager::New(sink_, {.SessionOwnershipProbe = [](std::string_view) { return false; }});
  not_held->SetActiveSessionPath("c1", crashed);
  EXPECT_FALSE(not_held->Output("task-1").Found);

  std::string probed;
  auto m = Manager::New(sink_, {.SessionOwnershipProbe = [&](std::string_view path) {
                          probed = std::string(path);
                          return true;
                        }});
  m->SetActiveSessionPath("c1", crashed);
  EXPECT_EQ(probed, crashed);
  Manager::OutputRead read = m->OutputForSession("c1", "task-1");
  ASSERT_TRUE(read.Found);
  EXPECT_EQ(read.Status, "interrupted");
  EXPECT_EQ(read.Output, "first half ");
  auto repaired = ReadMeta(dir_.Join("crashed.jobs/task-1.json"));
  ASSERT_TRUE(repaired.has_value());
  EXPECT_EQ(repaired->Status, "interrupted");
  EXPECT_FALSE(repaired->ArtifactComplete);
  EXPECT_GT(repaired->FinishedAt, 0);
  EXPECT_TRUE(m->RunningForSession("c1").empty());
  // A task that changed nothing carries no evidence; numbering continues.
  EXPECT_TRUE(m->PendingEvidenceJobIdsForSession("c1").empty());
  EXPECT_EQ(m->StartForSession("c1", "bash", "", Returning("", ""))->ID, "bash-2");
}

TEST_F(ArtifactsTest, RecoveryRebuildsTaskEvidenceOnceAndContinuesNumbering) {
  const std::string jobs_dir = dir_.Join("s1.jobs");
  ArtifactMeta meta{.ID = "task-12", .Kind = "task", .Status = "done", .StartedAt = 1,
                    .FinishedAt = 2, .ArtifactComplete = true, .LogPath = "task-12.log",
                    .MutationEvidenceVersion = 1,
                    .MutationEvidence = MutationEvidence{"low", {"src/a.cc"}}};
  ASSERT_TRUE(WriteMeta(jobs_dir + "/task-12.json", meta).has_value());
  dir_.WriteFile("s1.jobs/task-12.log", "done\n");
  auto m = Manager::New(sink_);
  m->SetActiveSessionPath("s1", Transcript());
  EXPECT_EQ(m->PendingEvidenceJobIdsForSession("s1"), std::vector<std::string>{"task-12"});
  std::optional<evidence::ChildEvidenceSummary> summary =
      m->TryLeaseEvidenceForSession("s1", "task-12");
  ASSERT_TRUE(summary.has_value());
  ASSERT_EQ(summary->Receipts.size(), 1u);
  EXPECT_EQ(summary->Receipts[0].Paths, std::vector<std::string>{"src/a.cc"});
  m->CommitEvidenceForSession("s1", "task-12");
  EXPECT_TRUE(m->PendingEvidenceJobIdsForSession("s1").empty());
  auto rewritten = ReadMeta(jobs_dir + "/task-12.json");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_FALSE(rewritten->MutationEvidence) << "a restart must not bring the evidence back";
  EXPECT_EQ(rewritten->MutationEvidenceVersion, 1);
  EXPECT_EQ(m->StartForSession("s1", "bash", "", Returning("", ""))->ID, "bash-13");
}

TEST_F(ArtifactsTest, JobsStartedBeforeThePathIsKnownMoveWithTheSession) {
  auto m = Manager::New(sink_);
  auto finished = m->StartForSession("s1", "bash", "", Returning("early\n", ""));
  finished->Done().Recv();
  Latch release;
  auto running = m->StartForSession("s1", "bash", "", [&](const base::Context&,
                                                          const std::shared_ptr<proc::Writer>& out) {
    out->Write("still ");
    release.Wait();
    out->Write("going");
    return JobOutcome{};
  });
  while (m->OutputForSession("s1", running->ID).Output.empty()) std::this_thread::yield();

  m->SetActiveSessionPath("s1", Transcript());
  const std::string jobs_dir = dir_.Join("s1.jobs");
  EXPECT_EQ(::quillmar::testing::ReadFile(jobs_dir + "/bash-1.log"), "early\n");
  EXPECT_TRUE(fs::exists(jobs_dir + "/bash-1.json"));
  EXPECT_FALSE(fs::exists(jobs_dir + "/bash-2.log")) << "a running job keeps writing in place";
  EXPECT_EQ(m->OutputForSession("s1", finished->ID).Output, "early\n");

  release.Open();
  running->Done().Recv();
  EXPECT_EQ(::quillmar::testing::ReadFile(jobs_dir + "/bash-2.log"), "still going");
  auto meta = ReadMeta(jobs_dir + "/bash-2.json");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->Status, "done");
  EXPECT_TRUE(meta->ArtifactComplete);
  EXPECT_EQ(m->OutputForSession("s1", running->ID).Output, "going");
}

TEST_F(ArtifactsTest, UnscopedJobsAreAdoptedWithTheirNotes) {
  auto m = Manager::New(sink_);
  auto job = m->Start("bash", "", Returning("x", ""));
  job->Done().Recv();
  m->SetActiveSessionPath("s1", Transcript());
  EXPECT_EQ(job->SessionId(), "s1");
  EXPECT_TRUE(m->OutputForSession("s1", job->ID).Found);
  EXPECT_TRUE(fs::exists(dir_.Join("s1.jobs/bash-1.log")));
  EXPECT_NE(m->DrainCompletedNoteForSession("s1").find("bash-1 — done"), std::string::npos);
}

TEST_F(ArtifactsTest, InvalidTranscriptPathIsIgnoredWithANotice) {
  auto m = Manager::New(sink_);
  m->SetActiveSessionPath("s1", "bad\npath.jsonl");
  std::vector<event::Event> events = sink_->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Text, "Ignoring SetActiveSessionPath with invalid session path");
  EXPECT_EQ(events[0].Detail,
            "session \"s1\": jobs: sessionPath contains control character 0x0a at index 3");
}

TEST_F(ArtifactsTest, ShrunkLogResetsTheReadOffset) {
  auto m = Manager::New(sink_);
  m->SetActiveSessionPath("s1", Transcript());
  auto job = m->StartForSession("s1", "bash", "", Returning("0123456789", ""));
  job->Done().Recv();
  EXPECT_EQ(m->OutputForSession("s1", job->ID).Output, "0123456789");
  dir_.WriteFile("s1.jobs/bash-1.log", "0123");
  EXPECT_EQ(m->OutputForSession("s1", job->ID).Output, "");
  dir_.WriteFile("s1.jobs/bash-1.log", "0123ab");
  EXPECT_EQ(m->OutputForSession("s1", job->ID).Output, "ab");
}

}  // namespace
}  // namespace quillmar::jobs
