#include "filelock/file_lock.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/unique_fd.h"
#include "filelock/local_table.h"
#include "testing/eventually.h"
#include "testing/peer_process.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillmar::filelock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::StartsWith;

constexpr const char* kHelperEnv = "QUILLMAR_FILELOCK_TEST_HELPER";
// Well above the descriptors the parent may hold, so that the dup2 below never
// closes one a child would otherwise inherit.
constexpr int kReplyFd = testing::kPeerReplyFd;

// ---- the helper process --------------------------------------------------
//
// This test binary doubles as the other process: started with kHelperEnv set
// to a lock path, it reads commands on standard input and answers on
// descriptor kReplyFd:
//   "exclusive" / "shared": waits for the lock, answers "held"
//   "release": answers "released"
//   "count <dir> <n>": n locked increments of the counters in dir, "counted"
//   "start-sleeper": starts a program that sleeps, answers its process id

std::string ReadNumberFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

void WriteNumberFile(const std::string& path, long value) {
  std::ofstream out(path, std::ios::trunc);
  out << value;
}

long ToNumber(const std::string& text) { return text.empty() ? 0 : std::stol(text); }

// Two counters that a writer updates one after the other: a reader that sees
// them differ has run while a writer held the lock.
void LockedIncrement(const std::string& lock_path, const std::string& dir) {
  auto lock = Acquire(base::Background(), lock_path);
  if (!lock) _exit(4);
  long first = ToNumber(ReadNumberFile(dir + "/first"));
  WriteNumberFile(dir + "/first", first + 1);
  std::this_thread::yield();
  long second = ToNumber(ReadNumberFile(dir + "/second"));
  WriteNumberFile(dir + "/second", second + 1);
}

int RunHelper(const std::string& lock_path) {
  FILE* replies = ::fdopen(kReplyFd, "w");
  if (replies == nullptr) return 3;
  auto reply = [&](const char* text) {
    std::fprintf(replies, "%s\n", text);
    std::fflush(replies);
  };
  Lock held;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "exclusive" || line == "shared") {
      auto lock = AcquireMode(base::Background(), lock_path,
                              line == "shared" ? Mode::kShared : Mode::kExclusive);
      if (!lock) return 2;
      held = std::move(*lock);
      reply("held");
    } else if (line == "release") {
      held.Release();
      reply("released");
    } else if (line == "start-sleeper") {
      pid_t pid = 0;
      char sleep_name[] = "sleep";
      char seconds[] = "30";
      char* argv[] = {sleep_name, seconds, nullptr};
      // Only descriptors without close-on-exec reach it; its standard
      // streams go nowhere so that it holds no pipe of the test run open.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
      }
      int spawned = ::posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) return 5;
      reply(std::to_string(pid).c_str());
    } else if (line.starts_with("count ")) {
      std::istringstream words(line.substr(6));
      std::string dir;
      int n = 0;
      words >> dir >> n;
      for (int i = 0; i < n; ++i) LockedIncrement(lock_path, dir);
      reply("counted");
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

// The parent's handle on a helper process.
class Helper : public testing::PeerProcess {
 public:
  explicit Helper(const std::string& lock_path)
      : PeerProcess("file-lock-helper", kHelperEnv, lock_path) {}
};

// ---- tests -----------------------------------------------------------------

class FileLockTest : public ::testing::Test {
 protected:
  std::string LockPath(const std::string& name = "state.lock") { return dir_.Join(name); }
  testing::TempDir dir_;
};

TEST_F(FileLockTest, CanonicalPathIsTrimmedAbsoluteAndClean) {
  std::string base = dir_.Path().string();
  struct Case {
    std::string In;
    std::string Want;
  } cases[] = {
      {"  " + base + "/./x//a.lock\t", base + "/x/a.lock"},
      {base + "/x/../A.lock", base + "/A.lock"},
      {base + "/Work\\A.lock", base + "/Work\\A.lock"},
  };
  for (const Case& c : cases) {
    auto got = detail::CanonicalLockPath(c.In);
    ASSERT_TRUE(got) << c.In;
    EXPECT_EQ(*got, c.Want) << c.In;
  }
  fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.Path());
  auto relative = detail::CanonicalLockPath("sub/../rel.lock");
  fs::current_path(old_cwd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, base + "/rel.lock");

  for (const char* blank : {"", "   ", "\t\n"}) {
    auto empty = TryAcquire(blank);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Message(), "file lock path is empty");
  }
}

TEST_F(FileLockTest, SpellingsOfOnePathShareOneLockButCaseDiffers) {
  auto held = TryAcquire(LockPath("Upper.lock"));
  ASSERT_TRUE(held);
  auto same = TryAcquire(" " + dir_.Path().string() + "/sub/../Upper.lock");
  ASSERT_FALSE(same);
  EXPECT_TRUE(base::Is(same.error(), kErrLockHeld));
  // Another file on a case-sensitive file system, hence another lock.
  auto other_case = TryAcquire(LockPath("upper.lock"));
  EXPECT_TRUE(other_case);
  EXPECT_TRUE(fs::exists(LockPath("Upper.lock")));
  EXPECT_TRUE(fs::exists(LockPath("upper.lock")));
}

TEST_F(FileLockTest, LocksOfOneProcessExcludeEachOtherEvenThroughAnAlias) {
  // Two names of one file share no table entry, so only the file lock can
  // keep them apart: a per-process lock would let the second one in.
  std::string real = LockPath("real.lock");
  std::string alias = LockPath("alias.lock");
  std::ofstream(real).close();
  fs::create_symlink(real, alias);
  auto held = TryAcquire(real);
  ASSERT_TRUE(held);
  auto second = TryAcquire(alias);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), kErrLockHeld));
  EXPECT_FALSE(detail::InspectLocal(alias).Exists) << "a failed attempt keeps no entry";
  held->Release();
  EXPECT_TRUE(TryAcquire(alias));
}

TEST_F(FileLockTest, SecondTaskWaitsInProcessAndWakesOnRelease) {
  std::string path = LockPath();
  auto first = Acquire(base::Background(), path);
  ASSERT_TRUE(first);
  auto second = std::async(std::launch::async, [&] { return Acquire(base::Background(), path); });
  // The waiter queues on the in-process level, not on the file.
  EXPECT_TRUE(testing::Eventually([&] { return detail::InspectLocal(path).WaitingWriters != 0; }));
  EXPECT_EQ(detail::InspectLocal(path).WaitingWriters, 1);
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "it waits while queued";
  first->Release();
  auto got = second.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(detail::InspectLocal(path).Exclusive);
}

TEST_F(FileLockTest, WaitingWritersKeepNewReadersOut) {
  std::string path = LockPath();
  auto reader = AcquireMode(base::Background(), path, Mode::kShared);
  ASSERT_TRUE(reader);
  std::atomic<bool> writer_in{false};
  auto writer = std::async(std::launch::async, [&] {
    auto lock = Acquire(base::Background(), path);
    writer_in = true;
    return lock;
  });
  EXPECT_TRUE(testing::Eventually([&] { return detail::InspectLocal(path).WaitingWriters != 0; }));
  ASSERT_EQ(detail::InspectLocal(path).WaitingWriters, 1);

  std::atomic<bool> late_reader_in{false};
  auto late_reader = std::async(std::launch::async, [&] {
    auto lock = AcquireMode(base::Background(), path, Mode::kShared);
    late_reader_in = true;
    return lock;
  });
  // Queued behind the writer, or (wrongly) in: either way the answer is final.
  EXPECT_TRUE(testing::Eventually(
      [&] { return detail::InspectLocal(path).WaitingReaders == 1 || late_reader_in.load(); }));
  struct Attempt {
    const char* Name;
    Mode Mode;
  } attempts[] = {{"shared attempt (writer waiting)", Mode::kShared},
                  {"exclusive attempt (reader inside)", Mode::kExclusive}};
  for (const Attempt& attempt : attempts) {
    auto tried = TryAcquireMode(path, attempt.Mode);
    EXPECT_FALSE(tried) << attempt.Name;
    if (!tried) {
      EXPECT_EQ(tried.error(), kErrLockHeld) << attempt.Name;
    }
  }
  EXPECT_EQ(late_reader.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(detail::InspectLocal(path).Readers, 1);
  EXPECT_EQ(detail::InspectLocal(path).WaitingReaders, 1);

  if (late_reader_in) {
    ADD_FAILURE() << "a reader got in while a writer was waiting";
    late_reader.get()->Release();  // let the writer finish
    reader->Release();
    return;
  }
  reader->Release();
  auto writer_lock = writer.get();
  ASSERT_TRUE(writer_lock);
  EXPECT_FALSE(late_reader_in) << "the reader came after the waiting writer";
  writer_lock->Release();
  auto late = late_reader.get();
  ASSERT_TRUE(late);
}

TEST_F(FileLockTest, CancelledWriterStopsBlockingReaders) {
  std::string path = LockPath();
  auto reader = AcquireMode(base::Background(), path, Mode::kShared);
  ASSERT_TRUE(reader);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto writer = std::async(std::launch::async, [&, ctx = ctx] { return Acquire(ctx, path); });
  EXPECT_TRUE(testing::Eventually([&] { return detail::InspectLocal(path).WaitingWriters != 0; }));
  EXPECT_EQ(detail::InspectLocal(path).WaitingWriters, 1);
  auto late_reader = std::async(
      std::launch::async, [&] { return AcquireMode(base::Background(), path, Mode::kShared); });
  EXPECT_TRUE(testing::Eventually([&] {
    return detail::InspectLocal(path).WaitingReaders == 1 ||
           late_reader.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_EQ(late_reader.wait_for(0s), std::future_status::timeout);

  cancel();
  auto cancelled = writer.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Message(), "acquire file lock: context canceled");
  EXPECT_TRUE(base::Is(cancelled.error(), base::kErrCanceled));
  auto late = late_reader.get();
  ASSERT_TRUE(late);
  EXPECT_EQ(detail::InspectLocal(path).WaitingWriters, 0);
  EXPECT_EQ(detail::InspectLocal(path).Readers, 2);
}

TEST_F(FileLockTest, ReleaseRunsOnceAndTheEntryGoesWithTheLastHolder) {
  std::string path = LockPath();
  auto a = TryAcquireMode(path, Mode::kShared);
  auto b = TryAcquireMode(path, Mode::kShared);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(detail::InspectLocal(path).Readers, 2);
  std::thread t1([&] { a->Release(); });
  std::thread t2([&] { a->Release(); });
  t1.join();
  t2.join();
  a->Release();
  EXPECT_EQ(detail::InspectLocal(path).Readers, 1) << "a second release must do nothing";
  EXPECT_FALSE(TryAcquire(path)) << "b still holds it";
  b->Release();
  EXPECT_FALSE(detail::InspectLocal(path).Exists);
  EXPECT_TRUE(fs::exists(path)) << "lock files are never deleted";
  {
    auto scoped = TryAcquire(path);
    ASSERT_TRUE(scoped);
  }
  EXPECT_TRUE(TryAcquire(path)) << "the destructor releases";
}

TEST_F(FileLockTest, UnopenableLockFileFailsWithThePrefixOfTheForm) {
  std::string path = dir_.Join("missing/dir/state.lock");
  auto waited = Acquire(base::Background(), path);
  ASSERT_FALSE(waited);
  EXPECT_THAT(waited.error().Message(), StartsWith("acquire file lock: open " + path + ": "));
  EXPECT_TRUE(base::Is(waited.error(), base::kErrNotExist));
  auto tried = TryAcquire(path);
  ASSERT_FALSE(tried);
  EXPECT_THAT(tried.error().Message(), StartsWith("try acquire file lock: open " + path));
  EXPECT_FALSE(detail::InspectLocal(path).Exists);
}

// A waiter of this process whose lock another process holds: past the
// in-process level (it holds that), it polls the file and has not returned.
void ExpectWaitingOnTheFile(const std::string& path, std::future<base::Result<Lock>>& waiting) {
  EXPECT_TRUE(testing::Eventually([&] {
    return detail::InspectLocal(path).Exclusive ||
           waiting.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
}

TEST_F(FileLockTest, AnotherProcessHoldingTheLock) {
  std::string path = LockPath();
  Helper other(path);
  ASSERT_EQ(other.Ask("exclusive"), "held");

  auto tried = TryAcquire(path);
  ASSERT_FALSE(tried);
  EXPECT_EQ(tried.error(), kErrLockHeld);

  auto waiting = std::async(std::launch::async, [&] { return Acquire(base::Background(), path); });
  ExpectWaitingOnTheFile(path, waiting);
  ASSERT_EQ(other.Ask("release"), "released");
  auto start = std::chrono::steady_clock::now();
  auto got = waiting.get();
  ASSERT_TRUE(got);
  // Polled every 20 ms; generous bound for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  got->Release();
}

TEST_F(FileLockTest, SharedHoldersInSeveralProcesses) {
  std::string path = LockPath();
  Helper first(path);
  Helper second(path);
  ASSERT_EQ(first.Ask("shared"), "held");
  ASSERT_EQ(second.Ask("shared"), "held");
  auto mine = TryAcquireMode(path, Mode::kShared);
  ASSERT_TRUE(mine);
  mine->Release();
  auto exclusive = TryAcquire(path);
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error(), kErrLockHeld);

  ASSERT_EQ(first.Ask("release"), "released");
  EXPECT_FALSE(TryAcquire(path)) << "the second process still shares it";
  ASSERT_EQ(second.Ask("release"), "released");
  EXPECT_TRUE(TryAcquire(path));
}

TEST_F(FileLockTest, LockOfAProcessThatDiesIsReleased) {
  std::string path = LockPath();
  Helper doomed(path);
  ASSERT_EQ(doomed.Ask("exclusive"), "held");
  auto waiting = std::async(std::launch::async, [&] { return Acquire(base::Background(), path); });
  ExpectWaitingOnTheFile(path, waiting);
  doomed.Kill();
  auto got = waiting.get();
  ASSERT_TRUE(got) << got.error().Message();
}

TEST_F(FileLockTest, CancelWhileAnotherProcessHoldsIt) {
  std::string path = LockPath();
  Helper other(path);
  ASSERT_EQ(other.Ask("exclusive"), "held");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto waiting = std::async(std::launch::async, [&, ctx = ctx] { return Acquire(ctx, path); });
  ExpectWaitingOnTheFile(path, waiting);
  cancel();
  auto got = waiting.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "acquire file lock: context canceled");
  EXPECT_FALSE(detail::InspectLocal(path).Exists) << "nothing stays held";
}

// A caller whose deadline passed before it reached the lock (descheduled on a
// busy machine) still gets a lock nobody holds; only waiting is refused.
TEST_F(FileLockTest, AnEndedContextTakesAFreeLockButDoesNotWait) {
  std::string path = LockPath();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  for (Mode mode : {Mode::kExclusive, Mode::kShared}) {
    auto got = AcquireMode(ctx, path, mode);
    ASSERT_TRUE(got) << got.error().Message();
    got->Release();
  }
  auto held = Acquire(base::Background(), path);
  ASSERT_TRUE(held);
  for (Mode mode : {Mode::kExclusive, Mode::kShared}) {
    auto refused = AcquireMode(ctx, path, mode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "acquire file lock: context canceled");
  }
  held->Release();
  EXPECT_FALSE(detail::InspectLocal(path).Exists) << "nothing stays held";
}

TEST_F(FileLockTest, ProgramsStartedByAHolderDoNotKeepItsLock) {
  // A holder that starts a long-lived program (a background job, a server)
  // and then dies must not leave the lock held by that program.
  std::string path = LockPath();
  Helper holder(path);
  ASSERT_EQ(holder.Ask("exclusive"), "held");
  std::string sleeper = holder.Ask("start-sleeper");
  ASSERT_FALSE(sleeper.empty());
  pid_t sleeper_pid = std::stoi(sleeper);
  holder.Kill();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  auto got = Acquire(ctx, path);
  cancel();
  ::kill(sleeper_pid, SIGKILL);
  ASSERT_TRUE(got) << got.error().Message();
}

TEST_F(FileLockTest, ThreadsAndProcessesContendingKeepUpdatesWhole) {
  std::string path = LockPath();
  std::string data = dir_.Path().string();
  constexpr int kPerWriter = 40;
  Helper other(path);
  Helper another(path);
  other.Send("count " + data + " " + std::to_string(kPerWriter));
  another.Send("count " + data + " " + std::to_string(kPerWriter));

  std::atomic<bool> writers_done{false};
  std::atomic<int> torn_reads{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerWriter; ++i) LockedIncrement(path, data);
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!writers_done) {
        auto lock = AcquireMode(base::Background(), path, Mode::kShared);
        ASSERT_TRUE(lock);
        if (ReadNumberFile(data + "/first") != ReadNumberFile(data + "/second")) ++torn_reads;
        ++reads;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(other.Reply(60s), "counted");
  EXPECT_EQ(another.Reply(60s), "counted");
  writers_done = true;
  for (auto& t : readers) t.join();

  const long total = 5 * kPerWriter;
  EXPECT_EQ(ToNumber(ReadNumberFile(data + "/first")), total);
  EXPECT_EQ(ToNumber(ReadNumberFile(data + "/second")), total);
  EXPECT_EQ(torn_reads.load(), 0);
  EXPECT_GT(reads.load(), 0) << "the readers never got in";
}

}  // namespace
}  // namespace quillmar::filelock
