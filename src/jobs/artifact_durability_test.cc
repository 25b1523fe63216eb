// The job files (log, metadata, the repair of a record a dead process left
// running) against every failing file operation and every power cut their
// operations can meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fileutil/file_ops.h"
#include "jobs/artifact_meta.h"
#include "jobs/manager.h"
#include "jobs/testing/job_helpers.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::jobs {
namespace {

namespace fs = std::filesystem;
using ::quillmar::testing::TempDir;
using ::quillmar::testing::fsfault::CrashTree;
using ::quillmar::testing::fsfault::FaultType;
using ::quillmar::testing::fsfault::FaultyFileOps;
using ::quillmar::testing::fsfault::FileOpKind;
using ::quillmar::testing::fsfault::PowerCutFileOps;
using testing::NoticeSink;
using testing::Returning;

constexpr std::string_view kSession = "s1";
constexpr std::string_view kWritten = "output line\n";
constexpr std::string_view kFinal = "final output";
constexpr std::string_view kIncomplete = "job artifact incomplete";

// What the session's folder holds before each run.
enum class Start { kEmpty, kFinishedJob, kJobOfADeadProcess };
struct StartCase {
  const char* Name;
  Start Start;
};
const StartCase kStarts[] = {
    {"no earlier job", Start::kEmpty},
    {"a finished job", Start::kFinishedJob},
    {"a job a dead process left running", Start::kJobOfADeadProcess},
};

// What a run saw: the new job's output as a reader gets it, and the notices.
struct Outcome {
  std::string Output;
  bool Finished = false;
  std::vector<std::string> Notices;

  // Whether the run told anyone that something went wrong with the files.
  bool ReportedAProblem() const {
    if (Output.find(kIncomplete) != std::string::npos) return true;
    return std::find(Notices.begin(), Notices.end(), "Background job recovery did not complete.") !=
           Notices.end();
  }
};

class ArtifactDurabilityTest : public ::testing::Test {
 protected:
  std::string Transcript(const TempDir& dir) const { return dir.Join("s1.jsonl"); }

  ManagerOptions Options() const {
    return ManagerOptions{.SessionOwnershipProbe = [](std::string_view) { return true; }};
  }

  void Reset(Start start) {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    if (start == Start::kEmpty) return;
    {
      auto m = Manager::New(sink_, Options());
      m->SetActiveSessionPath(std::string(kSession), Transcript(dir_));
      auto job = m->StartForSession(std::string(kSession), "bash", "earlier",
                                    Returning("earlier output\n", ""));
      job->Done().Recv();
    }
    if (start == Start::kJobOfADeadProcess) {
      const std::string meta_path = dir_.Join("s1.jobs/bash-1.json");
      auto meta = ReadMeta(meta_path);
      ASSERT_TRUE(meta) << meta.error().Message();
      meta->Status = "running";
      meta->FinishedAt = 0;
      meta->ArtifactComplete = false;
      meta->OwnerId = "a-manager-long-gone";
      ASSERT_TRUE(WriteMeta(meta_path, *meta));
    }
  }

  // A manager takes in the session's folder and runs one job to its end.
  Outcome RunScenario(fileutil::FileOps& ops) {
    fileutil::ScopedDefaultFileOps scoped(ops);
    Outcome out;
    auto sink = std::make_shared<NoticeSink>();
    auto m = Manager::New(sink, Options());
    m->SetActiveSessionPath(std::string(kSession), Transcript(dir_));
    auto job = m->StartForSession(std::string(kSession), "bash", "new",
                                  Returning(std::string(kWritten), std::string(kFinal)));
    job->Done().Recv();
    auto read = m->OutputForSession(kSession, job->ID);
    out.Output = read.Output;
    out.Finished = read.Status == "done";
    out.Notices = sink->Texts();
    return out;
  }

  // Lists the session in dir and checks what the outcome promised.
  void CheckListing(const TempDir& dir, Start start, const Outcome& outcome) {
    auto views = ListArtifactViews(Transcript(dir));
    ASSERT_TRUE(views) << "listing: " << views.error().Message();
    std::optional<ArtifactView> earlier, fresh;
    for (const ArtifactView& view : *views) {
      if (view.ID == "bash-1") earlier = view;
      if (view.ID == (start == Start::kEmpty ? "bash-1" : "bash-2")) fresh = view;
    }
    const std::string folder = dir.Join("s1.jobs/");
    if (start != Start::kEmpty) {
      ASSERT_TRUE(earlier.has_value()) << "the earlier job is gone";
      if (start == Start::kFinishedJob) {
        EXPECT_TRUE(earlier->ArtifactComplete);
        EXPECT_EQ(earlier->Status, "done");
      } else {
        EXPECT_THAT(earlier->Status, ::testing::AnyOf("running", "interrupted"));
      }
      if (earlier->ArtifactComplete) {
        EXPECT_EQ(::quillmar::testing::ReadFile(folder + "bash-1.log"), "earlier output\n");
      }
    }
    const bool acknowledged =
        outcome.Finished && outcome.Output.find(kIncomplete) == std::string::npos;
    if (acknowledged) {
      ASSERT_TRUE(fresh.has_value()) << "a job finished without problems is not listed";
      EXPECT_TRUE(fresh->ArtifactComplete) << "a job finished without problems is incomplete";
    }
    if (fresh && fresh->ArtifactComplete) {
      const std::string log = folder + (start == Start::kEmpty ? "bash-1.log" : "bash-2.log");
      EXPECT_EQ(::quillmar::testing::ReadFile(log), std::string(kWritten) + std::string(kFinal))
          << "a log taken as complete is not whole";
    }
  }

  TempDir dir_;
  std::shared_ptr<NoticeSink> sink_ = std::make_shared<NoticeSink>();
};

TEST_F(ArtifactDurabilityTest, EveryFailedOperationIsReportedAndTheFilesStayReadable) {
  for (const StartCase& start : kStarts) {
    SCOPED_TRACE(start.Name);
    ::quillmar::testing::fsfault::ForEachFault(
        [&] { Reset(start.Start); },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          const Outcome outcome = RunScenario(ops);
          EXPECT_TRUE(outcome.Finished) << "a file problem stopped the job";
          if (auto failed = ops.FailedOperation()) {
            const FaultType type = ops.Armed()->Type;
            const bool recoverable = type == FaultType::kEintr || type == FaultType::kShortWrite ||
                                     failed->Kind == FileOpKind::kUnlink;
            EXPECT_TRUE(recoverable || outcome.ReportedAProblem())
                << "no problem reported after " << what << "; output: " << outcome.Output;
          }
          for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".tmp")) << "left behind: " << entry.path();
          }
          CheckListing(dir_, start.Start, outcome);
          // The next job, without the fault, is whole.
          ops.Disarm();
          fileutil::ScopedDefaultFileOps scoped(ops);
          auto m = Manager::New(sink_, Options());
          m->SetActiveSessionPath(std::string(kSession), Transcript(dir_));
          auto job =
              m->StartForSession(std::string(kSession), "bash", "next", Returning("next\n", ""));
          job->Done().Recv();
          auto read = m->OutputForSession(kSession, job->ID);
          EXPECT_EQ(read.Output, "next\n");
        });
  }
}

TEST_F(ArtifactDurabilityTest, APowerCutNeverLeavesAnUnreadableRecordOrAHalfLogTakenAsWhole) {
  for (const StartCase& start : kStarts) {
    SCOPED_TRACE(start.Name);
    Outcome outcome;
    ::quillmar::testing::fsfault::ForEachPowerCut(
        dir_.Path().string(), [&] { Reset(start.Start); },
        [&](PowerCutFileOps& ops) { outcome = RunScenario(ops); },
        [&](const CrashTree& tree) {
          SCOPED_TRACE(tree.Description);
          TempDir copy;
          tree.WriteTo(copy.Path().string());
          CheckListing(copy, start.Start, outcome);
        });
  }
}

}  // namespace
}  // namespace quillmar::jobs
