#include "fileutil/atomic_write.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/unique_fd.h"
#include "fileutil/replace_hooks.h"
#include "fileutil/stale_temps.h"
#include "testing/temp_dir.h"

namespace quillmar::fileutil {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kHelperEnv = "QUILLMAR_FILEUTIL_TEST_HELPER";

// Two contents large enough that a torn write would show as a mix.
std::string Content(char fill) { return std::string(256 * 1024, fill); }

// Helper mode of this test binary: started with kHelperEnv=<path> it writes
// two contents over path in turn until killed, writing one byte to its
// standard output after the first completed write.
int RunWriteLoopIfAsked() {
  const char* target = std::getenv(kHelperEnv);
  if (target == nullptr) return 0;
  const std::string a = Content('a');
  const std::string b = Content('b');
  for (long i = 0;; ++i) {
    if (!AtomicWriteFile(target, i % 2 == 0 ? b : a, 0644)) _exit(2);
    if (i == 0 && ::write(STDOUT_FILENO, "!", 1) != 1) _exit(3);
  }
}
const int kHelperMode = RunWriteLoopIfAsked();

std::vector<std::string> TempNamesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".atomic-")) names.push_back(name);
  }
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  testing::TempDir dir_;
  mode_t old_umask_ = 0;
};

TEST_F(AtomicWriteTest, WritesWholeFileAndCreatesFolders) {
  struct Case {
    const char* Name;
    bool Strict;
    uint32_t Perm;
    mode_t WantDirMode;
  };
  const Case cases[] = {
      {"private", false, 0600, 0700},
      {"shared", false, 0644, 0755},
      {"strict-private", true, 0600, 0700},
      {"strict-group", true, 0640, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = dir_.Join(std::string(c.Name) + "/deep/er/state.json");
    auto write = [&](const std::string& p, std::string_view data, uint32_t perm) {
      return c.Strict ? AtomicWriteFileStrict(p, data, perm) : AtomicWriteFile(p, data, perm);
    };
    ASSERT_TRUE(write(path, "first", c.Perm));
    ASSERT_TRUE(write(path, "second, longer", c.Perm));
    EXPECT_EQ(testing::ReadFile(path), "second, longer");
    EXPECT_EQ(ModeOf(path), c.Perm);
    EXPECT_EQ(ModeOf(dir_.Join(c.Name)), c.WantDirMode);
    EXPECT_EQ(ModeOf(dir_.Join(std::string(c.Name) + "/deep/er")), c.WantDirMode);
    EXPECT_THAT(TempNamesIn(fs::path(path).parent_path()), ::testing::IsEmpty());
  }
}

TEST_F(AtomicWriteTest, EmptyDataAndRelativePath) {
  std::string path = dir_.Join("empty");
  ASSERT_TRUE(AtomicWriteFile(path, "", 0600));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);

  fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.Path());
  auto written = AtomicWriteFile("here.txt", "x", 0644);
  fs::current_path(old_cwd);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(testing::ReadFile(dir_.Join("here.txt")), "x");
}

TEST_F(AtomicWriteTest, FolderThatCannotBeCreatedNamesTheTarget) {
  dir_.WriteFile("plain", "a file, not a folder");
  std::string path = dir_.Join("plain/sub/state.json");
  auto written = AtomicWriteFile(path, "x", 0600);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().Message(), StartsWith("create dir for " + path + ": "));
  EXPECT_EQ(base::ErrnoOf(written.error()), ENOTDIR);
}

// Records every rename attempt and wait; fails the first `failures` renames
// (all when negative) with `code`, then renames for real.
struct FlakyRename : ForwardingFileOps {
  FlakyRename(int failures, int code = EBUSY) : Failures(failures), Code(code) {}

  int Rename(const std::string& source, const std::string& target) override {
    ++Attempts;
    if (Before) Before(source);
    if (Failures < 0 || Attempts <= Failures) {
      errno = Code;
      return -1;
    }
    return ForwardingFileOps::Rename(source, target);
  }
  ReplaceHooks Hooks() {
    return ReplaceHooks{
        .Sleep = [this](std::chrono::milliseconds wait) { Waits.push_back(wait.count()); },
    };
  }

  int Failures = 0;
  int Code = EBUSY;
  int Attempts = 0;
  std::vector<long> Waits;
  std::function<void(const std::string& source)> Before;
};

// A close that fails after the flush is reported before the target is
// touched, and its descriptor is never closed a second time.
TEST_F(AtomicWriteTest, FailedCloseOfTheTemporaryFileIsReported) {
  struct FailingClose : ForwardingFileOps {
    int Close(int fd) override {
      ++Closes;
      ForwardingFileOps::Close(fd);  // closed even when close(2) fails
      errno = EIO;
      return -1;
    }
    int Rename(const std::string& source, const std::string& target) override {
      ++Renames;
      return ForwardingFileOps::Rename(source, target);
    }
    int Closes = 0;
    int Renames = 0;
  };
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "plain");
    const std::string path = dir_.WriteFile("target", "old");
    FailingClose ops;
    auto written = strict ? AtomicWriteFileStrict(ops, path, "new", 0644)
                          : AtomicWriteFile(ops, path, "new", 0644);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().Message(), StartsWith("close tmp for " + path + ": "));
    EXPECT_EQ(base::ErrnoOf(written.error()), EIO);
    EXPECT_EQ(ops.Closes, 1);
    EXPECT_EQ(ops.Renames, 0);
    EXPECT_EQ(testing::ReadFile(path), "old");
    EXPECT_THAT(TempNamesIn(dir_.Path()), ElementsAre());
  }
}

// The temporary file carries the prefix its owner asks for.
TEST_F(AtomicWriteTest, StrictWriteNamesItsTemporaryFileWithTheGivenPrefix) {
  const std::string path = dir_.Join("grants.json");
  FlakyRename spy(0);
  std::string source;
  spy.Before = [&](const std::string& from) { source = fs::path(from).filename().string(); };
  ASSERT_TRUE(AtomicWriteFileStrict(spy, path, "{}", 0600, ".grants-"));
  EXPECT_THAT(source, ::testing::MatchesRegex("\\.grants-[0-9]+\\.tmp"));
  EXPECT_EQ(testing::ReadFile(path), "{}");
}

TEST_F(AtomicWriteTest, BusyRenameIsRetriedWithLinearBackoff) {
  std::string path = dir_.WriteFile("target", "old");
  FlakyRename flaky(3);
  ScopedReplaceHooks hooks(flaky.Hooks());
  ASSERT_TRUE(AtomicWriteFile(flaky, path, "new", 0644));
  EXPECT_EQ(flaky.Attempts, 4);
  EXPECT_THAT(flaky.Waits, ElementsAre(20, 40, 60));
  EXPECT_EQ(testing::ReadFile(path), "new");
  EXPECT_THAT(TempNamesIn(dir_.Path()), ::testing::IsEmpty());
}

TEST_F(AtomicWriteTest, RenameThatNeverSucceedsGivesUpAfterThirteenAttempts) {
  std::string path = dir_.WriteFile("target", "old");
  FlakyRename flaky(-1);
  ScopedReplaceHooks hooks(flaky.Hooks());
  auto written = AtomicWriteFileStrict(flaky, path, "new", 0644);
  ASSERT_FALSE(written);
  EXPECT_EQ(flaky.Attempts, 13);
  long total = 0;
  for (long wait : flaky.Waits) total += wait;
  EXPECT_EQ(flaky.Waits.size(), 12u);
  EXPECT_EQ(total, 1560);
  // The rename's own error, no prefix added.
  EXPECT_EQ(base::ErrnoOf(written.error()), EBUSY);
  EXPECT_THAT(written.error().Message(), StartsWith("rename "));
  EXPECT_THAT(written.error().Message(), HasSubstr(" " + path + ": "));
  EXPECT_EQ(testing::ReadFile(path), "old");
  EXPECT_THAT(TempNamesIn(dir_.Path()), ::testing::IsEmpty());
}

TEST_F(AtomicWriteTest, RenameStopsAtOnceWhenSourceIsGone) {
  std::string target = dir_.WriteFile("target", "old");
  std::string source = dir_.WriteFile("source", "new");
  FlakyRename flaky(-1);
  flaky.Before = [](const std::string& from) { ::unlink(from.c_str()); };
  ScopedReplaceHooks hooks(flaky.Hooks());
  auto moved = ReplaceFile(flaky, source, target);
  ASSERT_FALSE(moved);
  EXPECT_EQ(flaky.Attempts, 1);
  EXPECT_THAT(flaky.Waits, ::testing::IsEmpty());
  EXPECT_EQ(base::ErrnoOf(moved.error()), EBUSY);
  EXPECT_EQ(testing::ReadFile(target), "old");
}

TEST_F(AtomicWriteTest, CrossDeviceRenameCopiesUnlessStrict) {
  FlakyRename flaky(-1, EXDEV);
  ScopedReplaceHooks hooks(flaky.Hooks());

  std::string strict_path = dir_.WriteFile("strict/target", "old");
  auto strict = AtomicWriteFileStrict(flaky, strict_path, "new", 0600);
  ASSERT_FALSE(strict);
  EXPECT_EQ(base::ErrnoOf(strict.error()), EXDEV);
  EXPECT_EQ(flaky.Attempts, 1) << "a cross-device failure is not retried";
  EXPECT_EQ(testing::ReadFile(strict_path), "old");
  EXPECT_THAT(TempNamesIn(dir_.Join("strict")), ::testing::IsEmpty());

  std::string path = dir_.WriteFile("loose/target", "old");
  ASSERT_TRUE(AtomicWriteFile(flaky, path, "new by copy", 0640));
  EXPECT_EQ(testing::ReadFile(path), "new by copy");
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_THAT(TempNamesIn(dir_.Join("loose")), ::testing::IsEmpty());

  std::string source = dir_.WriteFile("moved/source", "payload");
  ::chmod(source.c_str(), 0604);
  std::string target = dir_.Join("moved/target");
  ASSERT_TRUE(ReplaceFile(flaky, source, target));
  EXPECT_EQ(testing::ReadFile(target), "payload");
  EXPECT_EQ(ModeOf(target), 0604u);
  EXPECT_FALSE(fs::exists(source));
}

TEST_F(AtomicWriteTest, CreateFileRefusesAnExistingTarget) {
  std::string fresh = dir_.Join("new/file");
  ASSERT_TRUE(AtomicCreateFile(fresh, "content", 0600));
  EXPECT_EQ(testing::ReadFile(fresh), "content");
  EXPECT_EQ(ModeOf(fresh), 0600u);

  std::string existing = dir_.WriteFile("existing", "keep me");
  auto created = AtomicCreateFile(existing, "replace me", 0600);
  ASSERT_FALSE(created);
  EXPECT_THAT(created.error().Message(), StartsWith("publish new file " + existing + ": "));
  EXPECT_TRUE(base::Is(created.error(), base::kErrExist));
  EXPECT_EQ(testing::ReadFile(existing), "keep me");
  EXPECT_THAT(TempNamesIn(dir_.Path()), ::testing::IsEmpty());
  EXPECT_THAT(TempNamesIn(dir_.Join("new")), ::testing::IsEmpty());
}

TEST_F(AtomicWriteTest, CreateFileHasOneWinnerAmongRacingThreads) {
  std::string path = dir_.Join("race");
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (AtomicCreateFile(path, std::to_string(i), 0600)) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(testing::ReadFile(path).size(), 1u);
}

TEST_F(AtomicWriteTest, OverwriteFollowsLinksAndKeepsPermissions) {
  std::string real = dir_.WriteFile("real/config", "old");
  ::chmod(real.c_str(), 0640);
  std::string link = dir_.Join("link");
  fs::create_symlink(real, link);

  ASSERT_TRUE(AtomicOverwriteFile(link, "new", 0600));
  EXPECT_TRUE(fs::is_symlink(link)) << "the link must stay a link";
  EXPECT_EQ(testing::ReadFile(real), "new");
  EXPECT_EQ(ModeOf(real), 0640u);

  std::string missing = dir_.Join("missing/file");
  ASSERT_TRUE(AtomicOverwriteFile(missing, "created", 0604));
  EXPECT_EQ(testing::ReadFile(missing), "created");
  EXPECT_EQ(ModeOf(missing), 0604u);
}

TEST_F(AtomicWriteTest, ConcurrentWritersLeaveOneWholeContent) {
  std::string path = dir_.Join("shared");
  std::vector<std::thread> threads;
  for (char fill : {'a', 'b', 'c', 'd'}) {
    threads.emplace_back([&, fill] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(AtomicWriteFile(path, Content(fill), 0600));
    });
  }
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    seen = testing::ReadFile(path);
    if (seen.empty()) continue;  // not written yet
    ASSERT_EQ(seen.size(), Content('a').size());
    ASSERT_EQ(seen.find_first_not_of(seen[0]), std::string::npos) << "torn content";
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(TempNamesIn(dir_.Path()), ::testing::IsEmpty());
}

// Sets the modification time of path to `age` before `now`.
void SetAge(const std::string& path, base::WallTime now, base::Duration age) {
  auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch());
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = since_epoch.count() / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = since_epoch.count() % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Holds an open-file-description lock on path, as a live writer does on its
// temporary file.
base::UniqueFd LockLikeAWriter(const std::string& path) {
  base::UniqueFd holder(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_TRUE(holder.Valid()) << path;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  EXPECT_EQ(::fcntl(holder.Get(), F_OFD_SETLK, &lock), 0) << path;
  return holder;
}

// A write may go into a user's workspace, where another program's temporary
// files carry the same name pattern: it never removes them, fresh or old,
// held or not.
TEST_F(AtomicWriteTest, WritesLeaveOtherTemporaryFilesAlone) {
  const base::WallTime now = std::chrono::system_clock::now();
  std::string fresh = dir_.WriteFile("ws/.atomic-11.tmp", "another program's, fresh");
  std::string orphan = dir_.WriteFile("ws/.atomic-22.tmp", "another program's, old");
  std::string held = dir_.WriteFile("ws/.atomic-33.tmp", "another program's, in use");
  SetAge(orphan, now, std::chrono::hours(1));
  SetAge(held, now, std::chrono::hours(1));
  base::UniqueFd holder = LockLikeAWriter(held);

  std::string target = dir_.Join("ws/state");
  ASSERT_TRUE(AtomicWriteFile(target, "1", 0600));
  ASSERT_TRUE(AtomicWriteFileStrict(target, "2", 0600));
  ASSERT_TRUE(AtomicOverwriteFile(target, "3", 0600));
  ASSERT_TRUE(AtomicCreateFile(dir_.Join("ws/new"), "4", 0600));
  EXPECT_EQ(testing::ReadFile(target), "3");
  EXPECT_EQ(testing::ReadFile(fresh), "another program's, fresh");
  EXPECT_EQ(testing::ReadFile(orphan), "another program's, old");
  EXPECT_EQ(testing::ReadFile(held), "another program's, in use");
}

// In a folder the program owns, its owner's sweep removes what writers that
// died left behind once it is a minute old, and nothing else.
TEST_F(AtomicWriteTest, OwnerSweepRemovesOnlyOldUnheldTemporaryFiles) {
  struct Case {
    const char* Name;
    base::Duration Age;
    bool Held;
    bool Swept;
  };
  using std::chrono::hours;
  using std::chrono::seconds;
  const Case cases[] = {
      {".atomic-1.tmp", hours(2), false, true},       // a crashed writer's
      {".atomic-2.tmp", kStaleTempAge, false, true},  // just a minute old
      {".atomic-3.tmp", seconds(59), false, false},   // a writer may not have locked it yet
      {".atomic-4.tmp", seconds(0), false, false},    // fresh
      {".atomic-5.tmp", hours(2), true, false},       // a live writer holds it
      {".atomic-x.tmp", hours(2), false, false},      // not a name the writes use
      {"state.json", hours(2), false, false},         // not a temporary file
      {"sub/.atomic-6.tmp", hours(2), false, false},  // not directly in the folder
  };
  const base::WallTime now = std::chrono::system_clock::now();
  base::FakeClock clock(now);
  std::vector<base::UniqueFd> holders;
  for (const Case& c : cases) {
    std::string path = dir_.WriteFile(std::string("owned/") + c.Name, c.Name);
    SetAge(path, now, c.Age);
    if (c.Held) holders.push_back(LockLikeAWriter(path));
  }

  EXPECT_EQ(SweepStaleTemps(dir_.Join("owned"), clock), 2u);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir_.Join(std::string("owned/") + c.Name)), !c.Swept) << c.Name;
  }
  EXPECT_EQ(SweepStaleTemps(dir_.Join("missing"), clock), 0u);
}

pid_t SpawnWriteLoop(const std::string& target, int stdout_fd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(stdout_fd, STDOUT_FILENO);
    ::setenv(kHelperEnv, target.c_str(), 1);
    ::execl("/proc/self/exe", "atomic-write-helper", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST_F(AtomicWriteTest, WriterKilledMidWriteLeavesOldOrNewContent) {
  const std::string a = Content('a');
  const std::string b = Content('b');
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::string path = dir_.WriteFile("kill" + std::to_string(round) + "/state", a);
    base::Result<base::PipeEnds> started_pipe = base::OpenPipe();
    ASSERT_TRUE(started_pipe.has_value());
    pid_t child = SpawnWriteLoop(path, started_pipe->Write.Get());
    started_pipe->Write.Reset();
    ASSERT_GT(child, 0);
    char started = 0;
    ASSERT_EQ(::read(started_pipe->Read.Get(), &started, 1), 1) << "helper did not start";
    started_pipe->Read.Reset();
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "helper failed on its own: " << status;

    std::string seen = testing::ReadFile(path);
    EXPECT_TRUE(seen == a || seen == b) << "torn content of size " << seen.size();

    // Whatever a kill between naming and renaming left is gone once the
    // folder's owner sweeps it a minute later.
    ASSERT_TRUE(AtomicWriteFile(path, "after", 0644));
    base::FakeClock later(std::chrono::system_clock::now() + kStaleTempAge);
    SweepStaleTemps(fs::path(path).parent_path().string(), later);
    EXPECT_THAT(TempNamesIn(fs::path(path).parent_path()), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace quillmar::fileutil
