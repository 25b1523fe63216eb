// Creating and deleting the files of a session: deletion takes exactly the
// session's own files (never those of neighbours whose names share a
// prefix), only under a removal guard nobody else holds, reports every file
// it could not delete and always removes the lock files.
#include "session/recovery/session_artifacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fileutil/replace_hooks.h"
#include "pathidentity/canonical_path.h"
#include "session/eventlog/branch_meta.h"
#include "session/lease/lock_files.h"
#include "session/lease/session_lease.h"
#include "session/lease/session_removal_guard.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::recovery {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

// Every file a session can have beside its transcript, by suffix of the
// stem ("" is the transcript itself); "/" marks a file inside a folder.
const std::vector<std::string> kStemFiles = {
    ".jsonl",
    ".goal-state.json",
    ".events.jsonl",
    ".events.jsonl.damaged",
    ".turns.jsonl",
    ".turns.jsonl.damaged",
    ".event-index.json",
    ".display-index.json",
    ".conflicts.jsonl",
    ".recovery.json",
    ".context.json",
    ".pinned-context.json",
    ".ckpt/blobs/ab/cdef",
    ".jobs/job-1.log",
    ".inbox/manifest.json",
    ".cleanup-pending.json",
};
// Files named after the whole transcript path.
const std::vector<std::string> kPathFiles = {".meta", ".lock", ".lease.lock", ".lease.json"};

class SessionArtifactsTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.Join("sessions"); }
  std::string Path(std::string_view stem) const {
    return Dir() + "/" + std::string(stem) + ".jsonl";
  }
  // Every file of the session with this stem, relative to Dir().
  static std::vector<std::string> FilesOf(const std::string& stem) {
    std::vector<std::string> files;
    for (const std::string& suffix : kStemFiles) files.push_back(stem + suffix);
    for (const std::string& suffix : kPathFiles) files.push_back(stem + ".jsonl" + suffix);
    return files;
  }
  void Create(const std::vector<std::string>& files) {
    for (const std::string& file : files) dir_.WriteFile("sessions/" + file, "data\n");
  }
  bool Exists(const std::string& file) const { return fs::exists(Dir() + "/" + file); }

  testing::TempDir dir_;
};

TEST_F(SessionArtifactsTest, RemovingASessionTakesItsFilesAndNothingOfItsNeighbours) {
  // Neighbours whose names share a prefix with "chat" or extend it.
  const std::vector<std::string> neighbours = {
      "chat2", "cha", "chat.x", "chat-old", "chat-recovery-0123456789abcdef", "chat.jsonl"};
  Create(FilesOf("chat"));
  for (const std::string& stem : neighbours) Create(FilesOf(stem));
  // Files that only look related, and the sub-agent runs of two parents.
  const std::vector<std::string> unrelated = {
      "chat.acp.json",
      "chat.jsonl.bak",
      "chat.ckpt2/x",
      "notes.txt",
      "subagents/sa_2.jsonl",
      "subagents/sa_2.meta.json",
      "subagents/sa_2.events.jsonl",
  };
  Create(unrelated);
  Create({"subagents/sa_1.jsonl", "subagents/sa_1.events.jsonl", "subagents/sa_1.jsonl.meta"});
  dir_.WriteFile("sessions/subagents/sa_1.meta.json", R"({"parentSession":"chat"})");
  dir_.WriteFile("sessions/subagents/sa_2.meta.json", R"({"parentSession":"chat2"})");
  const std::string meta_lock = lease::SessionMetaLockPath(Path("chat"));
  dir_.WriteFile("sessions/" + fs::path(meta_lock).filename().string(), "");

  base::Result<void> removed = RemoveSessionArtifacts(Path("chat"));
  ASSERT_TRUE(removed.has_value()) << ErrorOf(removed).Message();

  for (const std::string& file : FilesOf("chat")) EXPECT_FALSE(Exists(file)) << file;
  for (const char* folder : {"chat.ckpt", "chat.jobs", "chat.inbox"}) {
    EXPECT_FALSE(Exists(folder)) << folder;
  }
  for (const char* run : {"subagents/sa_1.jsonl", "subagents/sa_1.meta.json",
                          "subagents/sa_1.events.jsonl", "subagents/sa_1.jsonl.meta"}) {
    EXPECT_FALSE(Exists(run)) << run;
  }
  for (const std::string& stem : neighbours) {
    for (const std::string& file : FilesOf(stem)) EXPECT_TRUE(Exists(file)) << file;
  }
  for (const std::string& file : unrelated) EXPECT_TRUE(Exists(file)) << file;
  EXPECT_TRUE(fs::exists(meta_lock)) << "the metadata lock is shared with any later session here";
}

TEST_F(SessionArtifactsTest, NothingToRemoveIsSuccess) {
  EXPECT_TRUE(RemoveSessionArtifacts(Path("none")).has_value());
  EXPECT_FALSE(fs::exists(Dir())) << "a missing folder is not made just to delete nothing";
  fs::create_directories(Dir());
  EXPECT_TRUE(RemoveSessionArtifacts(Path("none")).has_value());
  EXPECT_FALSE(Exists("none.jsonl.lock")) << "the guard's own lock files go too";
  EXPECT_FALSE(Exists("none.jsonl.lease.lock"));
  Create({"keep.jsonl"});
  for (const char* blank : {"", "  "}) EXPECT_TRUE(RemoveSessionArtifacts(blank).has_value());
  EXPECT_TRUE(Exists("keep.jsonl"));
}

// A session somebody may be writing is never touched.
TEST_F(SessionArtifactsTest, AHeldSessionIsRefusedWithEveryFileKept) {
  struct Case {
    const char* Name;
    // Holds the session somehow and returns what keeps it held.
    std::function<std::shared_ptr<void>(const std::string& path)> Hold;
    const char* Message;  // after "acquire session removal guard: "
  } cases[] = {
      {"another process's lease",
       [](const std::string& path) -> std::shared_ptr<void> {
         // A second open file of the lock is refused like another process.
         auto lock =
             std::make_shared<lease::SessionLockFile>(*lease::TryTakeSessionLeaseLock(path));
         EXPECT_TRUE(
             lock->WriteOwnerInfo(R"({"session_path":"p","writer_id":"other-7-ab","pid":7})"));
         return lock;
       },
       "session lease held by another runtime: {path} is held by other-7-ab"},
      {"this process's lease",
       [](const std::string& path) -> std::shared_ptr<void> {
         base::Result<std::shared_ptr<lease::SessionLease>> lease =
             lease::TryAcquireSessionLease(path);
         EXPECT_TRUE(lease.has_value());
         return lease.value_or(nullptr);
       },
       "session lease held by another runtime: {path} is held by {self}"},
      {"a running save",
       [](const std::string& path) -> std::shared_ptr<void> {
         return std::make_shared<lease::SessionLockFile>(*lease::TryLockSessionFile(path));
       },
       "session lease held by another runtime: {path}"},
      {"another removal guard",
       [](const std::string& path) -> std::shared_ptr<void> {
         return std::make_shared<lease::SessionRemovalGuard>(
             *lease::TryAcquireSessionRemovalGuard(path));
       },
       "session lease held by another runtime: {path}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Create(FilesOf("held"));
    const std::string path = Path("held");
    std::shared_ptr<void> hold = c.Hold(path);
    base::Result<void> removed = RemoveSessionArtifacts(path);
    EXPECT_TRUE(base::Is(ErrorOf(removed), lease::kErrSessionLeaseHeld));
    const lease::SessionLeaseError* held = base::As<lease::SessionLeaseError>(ErrorOf(removed));
    ASSERT_NE(held, nullptr);
    std::string expected = "acquire session removal guard: " + std::string(c.Message);
    expected.replace(expected.find("{path}"), 6, path);
    if (size_t self = expected.find("{self}"); self != std::string::npos) {
      ASSERT_TRUE(held->Info.has_value());
      expected.replace(self, 6, held->Info->WriterId);
    }
    EXPECT_EQ(ErrorOf(removed).Message(), expected);
    for (const std::string& file : FilesOf("held")) EXPECT_TRUE(Exists(file)) << file;
    hold.reset();
    fs::remove_all(Dir());
  }
}

// Deletes like the system, except for one file name.
class UndeletableFileOps : public fileutil::ForwardingFileOps {
 public:
  explicit UndeletableFileOps(std::string name) : name_(std::move(name)) {}
  int Unlink(const std::string& path) override {
    if (fs::path(path).filename() == name_) {
      errno = EACCES;
      return -1;
    }
    return inner_.Unlink(path);
  }

 private:
  std::string name_;
};

TEST_F(SessionArtifactsTest, AnUndeletableFileIsReportedAndEverythingElseGoes) {
  struct Case {
    const char* Undeletable;
    const char* Message;
  } cases[] = {
      {"s.events.jsonl",
       "remove session artifact s.events.jsonl: remove {dir}/s.events.jsonl: permission denied"},
      {"cdef",
       "remove session artifact s.ckpt: remove {dir}/s.ckpt/blobs/ab/cdef: permission denied"},
      {"s.jsonl.lock",
       "remove session lock sidecars: remove {dir}/s.jsonl.lock: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Undeletable);
    Create(FilesOf("s"));
    UndeletableFileOps ops(c.Undeletable);
    base::Result<void> removed = RemoveSessionArtifacts(Path("s"), ops);
    std::string expected = c.Message;
    expected.replace(expected.find("{dir}"), 5, pathidentity::Canonical(Dir()));
    EXPECT_EQ(ErrorOf(removed).Message(), expected);
    for (const std::string& file : FilesOf("s")) {
      EXPECT_EQ(Exists(file), fs::path(file).filename() == c.Undeletable) << file;
    }
    // The guard ended: the session can be taken again.
    base::Result<lease::SessionRemovalGuard> again =
        lease::TryAcquireSessionRemovalGuard(Path("s"));
    EXPECT_TRUE(again.has_value()) << ErrorOf(again).Message();
    fs::remove_all(Dir());
  }
}

TEST_F(SessionArtifactsTest, InitializingCreatesAnEmptyPrivateTranscriptWithMetadata) {
  const std::string path = dir_.Join("new/sessions/s.jsonl");
  ASSERT_TRUE(InitializeSessionArtifacts(path).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(dir_.Join("new/sessions").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
  base::Result<std::optional<eventlog::BranchMeta>> meta = eventlog::LoadBranchMeta(path);
  ASSERT_TRUE(meta && meta->has_value());
  EXPECT_EQ((*meta)->Id, "s");

  // An existing transcript is never overwritten.
  const std::string existing = dir_.WriteFile("sessions/old.jsonl", "kept\n");
  base::Result<void> again = InitializeSessionArtifacts(existing);
  EXPECT_TRUE(base::Is(ErrorOf(again), base::kErrExist));
  EXPECT_TRUE(ErrorOf(again).Message().starts_with("create session transcript: "))
      << ErrorOf(again).Message();
  EXPECT_EQ(testing::ReadFile(existing), "kept\n");
  EXPECT_TRUE(base::Is(ErrorOf(InitializeSessionArtifacts(" ")), lease::kErrEmptySessionPath));
}

TEST_F(SessionArtifactsTest, AFailedInitializationLeavesNothingBehind) {
  class FailingRenames : public fileutil::ForwardingFileOps {
   public:
    int Rename(const std::string&, const std::string&) override {
      errno = EIO;
      return -1;
    }
  } failing;
  fileutil::ScopedReplaceHooks no_waits{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};
  const std::string path = Path("s");
  base::Result<void> made = InitializeSessionArtifacts(path, failing);
  EXPECT_TRUE(ErrorOf(made).Message().starts_with("initialize session metadata: "))
      << ErrorOf(made).Message();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".meta"));
  EXPECT_TRUE(InitializeSessionArtifacts(path).has_value()) << "the path is free again";
}

}  // namespace
}  // namespace quillmar::session::recovery
