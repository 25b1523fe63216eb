// The session lock files against other processes (real ones, started from
// this test binary) and against other tasks of this process.
#include "session/lease/lock_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/unique_fd.h"
#include "pathidentity/canonical_path.h"
#include "testing/error_of.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillmar::session::lease {
namespace {

using namespace std::chrono_literals;
using testing::ErrorOf;

constexpr const char* kHelperEnv = "QUILLMAR_SESSION_LOCK_TEST_HELPER";
constexpr int kReplyFd = testing::kPeerReplyFd;

// Started with kHelperEnv naming a lock file, this binary serves commands
// on stdin, one a line, answering on kReplyFd: "take" (held / busy),
// "remove" (removed), "owner <text>" (written).
int RunHelper(const std::string& lock_path) {
  SessionLockFile held;
  auto reply = [](const std::string& text) {
    const std::string line = text + "\n";
    return ::write(kReplyFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "take") {
      base::Result<SessionLockFile> lock = TryTakeSessionLockFileAt(lock_path);
      if (lock) held = *std::move(lock);
      reply(lock ? "held" : base::Is(lock.error(), kErrSessionFileLockHeld) ? "busy" : "error");
    } else if (command == "remove") {
      reply(held.RemoveAndUnlock() ? "removed" : "error");
    } else if (command.starts_with("owner ")) {
      reply(held.WriteOwnerInfo(command.substr(6)) ? "written" : "error");
    }
  }
  return 0;
}

class HelperEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* lock_path = std::getenv(kHelperEnv)) _exit(RunHelper(lock_path));
  }
};
[[maybe_unused]] ::testing::Environment* const kHelperEnvironment =
    ::testing::AddGlobalTestEnvironment(new HelperEnvironment);

// Another process working on one lock file.
class Helper : public testing::PeerProcess {
 public:
  explicit Helper(const std::string& lock_path)
      : PeerProcess("session-lock-helper", kHelperEnv, lock_path) {}
};

// Runs a callback right after each open, before the caller locks: the
// moment another process may delete and replace the file.
class OpenHookOps : public fileutil::ForwardingFileOps {
 public:
  std::function<void()> AfterOpen;
  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = ForwardingFileOps::Open(path, flags, mode);
    if (AfterOpen) std::exchange(AfterOpen, nullptr)();
    return fd;
  }
};

class SessionLockFilesTest : public ::testing::Test {
 protected:
  std::string Transcript() const { return dir_.Join("2026-01-01T00-00-00.5-chat.jsonl"); }
  testing::TempDir dir_;
};

TEST_F(SessionLockFilesTest, ASecondOpenFileOfThisProcessIsRefused) {
  base::Result<SessionLockFile> first = TryLockSessionFile(Transcript());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(ErrorOf(TryLockSessionFile(Transcript())), kErrSessionFileLockHeld);
  EXPECT_EQ(ErrorOf(TryTakeSessionLeaseLock(Transcript())), base::Error());
  EXPECT_EQ(ErrorOf(TryLockSessionFile("  ")), kErrEmptySessionPath);
  struct stat info {};
  ASSERT_EQ(::stat((Transcript() + ".lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  first->Unlock();
  EXPECT_TRUE(TryLockSessionFile(Transcript()).has_value());
  EXPECT_TRUE(std::filesystem::exists(Transcript() + ".lock")) << "unlocking keeps the file";
}

TEST_F(SessionLockFilesTest, ALockOfAProcessThatDiedIsTakenAtOnce) {
  const std::string lease = Transcript() + ".lease.lock";
  Helper holder(lease);
  ASSERT_EQ(holder.Ask("take"), "held");
  EXPECT_EQ(ErrorOf(TryTakeSessionLeaseLock(Transcript())), kErrSessionLeaseHeld);
  holder.Kill();
  EXPECT_TRUE(TryTakeSessionLeaseLock(Transcript()).has_value());
}

TEST_F(SessionLockFilesTest, ADeletedLockFileIsNeverHeldTwice) {
  // The first holder deletes the file and lets go just after this process
  // opened it; a third process then locks the new file at that path. The
  // lock this process then gets on the deleted file guards nothing, so it
  // must not count as holding the lock.
  const std::string lease = Transcript() + ".lease.lock";
  Helper first(lease);
  Helper third(lease);
  ASSERT_EQ(first.Ask("take"), "held");
  OpenHookOps ops;
  std::string first_answer;
  std::string third_answer;
  ops.AfterOpen = [&] {
    first_answer = first.Ask("remove");
    third_answer = third.Ask("take");
  };
  base::Result<SessionLockFile> mine = TryTakeSessionLockFileAt(lease, ops);
  ASSERT_EQ(first_answer, "removed");
  ASSERT_EQ(third_answer, "held");
  EXPECT_EQ(ErrorOf(mine), kErrSessionFileLockHeld);

  // Once the third holder removes it too, the path is free again.
  ASSERT_EQ(third.Ask("remove"), "removed");
  EXPECT_FALSE(std::filesystem::exists(lease));
  base::Result<SessionLockFile> now = TryTakeSessionLockFileAt(lease);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(first.Ask("take"), "busy");
}

TEST_F(SessionLockFilesTest, TheOwnerRecordIsReadableWhileHeldAndRewrittenWhole) {
  const std::string lease = Transcript() + ".lease.lock";
  Helper holder(lease);
  ASSERT_EQ(holder.Ask("take"), "held");
  ASSERT_EQ(holder.Ask("owner {\"pid\":12345,\"writer\":\"long\"}"), "written");
  EXPECT_EQ(*ReadSessionLeaseLockFile(lease), "{\"pid\":12345,\"writer\":\"long\"}");
  ASSERT_EQ(holder.Ask("owner {\"pid\":1}"), "written");
  EXPECT_EQ(*ReadSessionLeaseLockFile(lease), "{\"pid\":1}");
  EXPECT_EQ(testing::ReadFile(lease), " {\"pid\":1}");
  EXPECT_EQ(ErrorOf(TryLockSessionLeaseFile(Transcript())), kErrSessionLeaseHeld);
  EXPECT_TRUE(base::Is(ErrorOf(ReadSessionLeaseLockFile(dir_.Join("none.lease.lock"))),
                       base::kErrNotExist));
  SessionLockFile not_held;
  EXPECT_EQ(ErrorOf(not_held.WriteOwnerInfo("x")).Message(), "lease lock not held");
}

// A probe of a lease nobody holds leaves the folder as it found it: a lock
// file it made just after the last holder removed its own would stay behind
// with nobody to remove it.
TEST_F(SessionLockFilesTest, ProbingAFreeLeaseCreatesNoLockFile) {
  const std::string lease = Transcript() + ".lease.lock";
  {
    base::Result<SessionLockFile> probe = TryLockSessionLeaseFile(Transcript());
    ASSERT_TRUE(probe.has_value()) << probe.error().Message();
    EXPECT_FALSE(probe->Held());
  }
  EXPECT_FALSE(std::filesystem::exists(lease));

  // A file left by a holder that is gone is free, and stays where it was.
  { ASSERT_TRUE(TryTakeSessionLockFileAt(lease).has_value()); }
  {
    base::Result<SessionLockFile> probe = TryLockSessionLeaseFile(Transcript());
    ASSERT_TRUE(probe.has_value()) << probe.error().Message();
    EXPECT_TRUE(probe->Held());
  }
  EXPECT_TRUE(std::filesystem::exists(lease));
}

TEST_F(SessionLockFilesTest, TheSaveLockWaitIsBoundedAndPolls) {
  base::FakeClock clock;
  base::Result<SessionLockFile> holder = TryLockSessionFile(Transcript());
  ASSERT_TRUE(holder.has_value());

  // Held past the limit: the waiter gives up after five seconds.
  auto gave_up = std::async(std::launch::async, [&] {
    return ErrorOf(LockSessionFile(base::Background(), Transcript(), clock));
  });
  clock.WaitForTimers(1);
  clock.Advance(kSessionFileLockTimeout);
  EXPECT_EQ(gave_up.get(), kErrSessionFileLockHeld);

  // Released while waiting: the next poll takes it.
  auto waited = std::async(std::launch::async, [&] {
    return LockSessionFile(base::Background(), Transcript(), clock).has_value();
  });
  clock.WaitForTimers(1);
  holder->Unlock();
  clock.Advance(kSessionFileLockPollInterval);
  EXPECT_TRUE(waited.get());
}

TEST_F(SessionLockFilesTest, EveryWrittenFormOfAPathMeetsTheSameLocks) {
  std::filesystem::create_directory(dir_.Join("real"));
  std::filesystem::create_directory_symlink(dir_.Join("real"), dir_.Join("link"));
  const std::string path = dir_.Join("real/s.jsonl");
  const std::string lock = SessionMetaLockPath(path);
  for (const std::string& form : {dir_.Join("link/s.jsonl"), dir_.Join("real/./s.jsonl"),
                                  dir_.Join("real/../real/s.jsonl"), "  " + path + "  "}) {
    EXPECT_EQ(SessionMetaLockPath(form), lock) << form;
  }
  const std::string name = std::filesystem::path(lock).filename().string();
  EXPECT_EQ(name.size(), 1 + 16 + std::string(".meta.lock").size()) << name;
  EXPECT_TRUE(name.starts_with(".") && name.ends_with(".meta.lock")) << name;
  EXPECT_NE(SessionMetaLockPath(dir_.Join("real/t.jsonl")), lock);

  // The save lock file and the in-process save mutex follow the same
  // identity.
  for (const std::string& form : {dir_.Join("link/s.jsonl"), dir_.Join("real/../real/s.jsonl")}) {
    base::Result<SessionLockFile> save = TryLockSessionFile(form);
    ASSERT_TRUE(save.has_value()) << form;
    EXPECT_EQ(save->Path(), pathidentity::Canonical(path) + ".lock") << form;
    EXPECT_EQ(ErrorOf(TryLockSessionFile(path)), kErrSessionFileLockHeld) << form;
  }
  std::optional<SavePathLock> held = TryLockSessionSavePath(dir_.Join("link/s.jsonl"));
  ASSERT_TRUE(held.has_value());
  // Another thread tries it: a mutex may not be tried by its holder.
  bool taken = true;
  std::thread([&] { taken = TryLockSessionSavePath(path).has_value(); }).join();
  EXPECT_FALSE(taken);
  held.reset();
  EXPECT_TRUE(TryLockSessionSavePath(path).has_value());
}

TEST_F(SessionLockFilesTest, TheMetadataLockIsWaitedForAtMostItsLimit) {
  EXPECT_EQ(ErrorOf(SessionMetaLockTarget(" \t")), kErrEmptySessionPath);
  const std::string path = dir_.Join("new/folder/s.jsonl");
  base::Result<std::string> target = SessionMetaLockTarget(path);
  ASSERT_TRUE(target.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("new/folder")));

  base::FakeClock clock;
  base::Result<filelock::Lock> held = LockSessionMetaPath(path, clock);
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  base::Result<std::optional<filelock::Lock>> tried = TryLockSessionMetaPath(path);
  ASSERT_TRUE(tried.has_value());
  EXPECT_FALSE(tried->has_value());
  auto waited = std::async(std::launch::async,
                           [&] { return ErrorOf(LockSessionMetaPath(path, clock)).Message(); });
  clock.WaitForTimers(1);
  clock.Advance(kSessionMetaLockTimeout);
  EXPECT_TRUE(waited.get().starts_with("lock session metadata: ")) << waited.get();
}

}  // namespace
}  // namespace quillmar::session::lease
