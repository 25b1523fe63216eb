#include "sessiontemp/manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/path.h"
#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace quillmar::sessiontemp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() : root_(*base::EvalSymlinks(tmp_.Path().string())) {}

  std::shared_ptr<Manager> NewManager() { return Manager::New({.Root = root_}); }

  testing::TempDir tmp_;
  std::string root_;
};

TEST_F(ManagerTest, AcquireNeedsAnOwner) {
  auto manager = NewManager();
  base::Result<std::unique_ptr<Lease>> lease = manager->Acquire();
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().Message(), "session temporary directory unavailable: manager closed");
  EXPECT_TRUE(base::Is(lease.error(), kErrUnavailable));
  EXPECT_FALSE(manager->Sealed());
  EXPECT_EQ(Manager::AcquireFrom(nullptr).error().Message(),
            "session temporary directory unavailable: manager is nil");
}

TEST_F(ManagerTest, GenerationsRotateAndLiveWhileLeased) {
  auto manager = NewManager();
  manager->Retain();
  auto first = manager->Acquire();
  auto second = manager->Acquire();
  ASSERT_TRUE(first.has_value() && second.has_value());
  const std::string dir = (*first)->Dir();
  EXPECT_EQ((*second)->Dir(), dir);
  EXPECT_TRUE(base::BaseName(dir).starts_with("quillmar-session-tmp-"));
  EXPECT_EQ(base::DirName(dir), root_);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(dir + "/.owner.lock"));

  manager->Rotate();
  EXPECT_EQ(manager->Dir(), "");
  auto fresh = manager->Acquire();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE((*fresh)->Dir(), dir);
  EXPECT_TRUE(fs::exists(dir)) << "still leased";
  (*first)->Release();
  (*first)->Release();  // once only: the second lease still holds it
  EXPECT_TRUE(fs::exists(dir));
  (*second)->Release();
  EXPECT_FALSE(fs::exists(dir));
  (*fresh)->Release();
  EXPECT_TRUE(fs::exists(manager->Dir())) << "the current generation stays for the next call";
}

TEST_F(ManagerTest, LastOwnerSealsAndTheLeaseDeletesTheDirectory) {
  auto manager = NewManager();
  manager->Retain();
  manager->Retain();
  auto lease = manager->Acquire();
  ASSERT_TRUE(lease.has_value());
  const std::string dir = (*lease)->Dir();
  manager->Release();
  EXPECT_FALSE(manager->Sealed());
  manager->Release();
  EXPECT_TRUE(manager->Sealed());
  EXPECT_EQ(manager->Owners(), 0);
  manager->Retain();
  EXPECT_EQ(manager->Owners(), 0) << "a sealed manager takes no owners";
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_FALSE(manager->Acquire().has_value());
  (*lease)->Release();
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(ManagerTest, FailedCreationLeavesNothing) {
  auto manager =
      Manager::New({.Root = root_, .MkDir = [](const std::string&) -> base::Result<std::string> {
                      return base::Failf("disk full");
                    }});
  manager->Retain();
  auto lease = manager->Acquire();
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().Message(), "session temporary directory unavailable: disk full");
}

TEST_F(ManagerTest, ContextCarriesTheManager) {
  auto manager = NewManager();
  base::Context ctx = WithManager(base::Background(), manager);
  EXPECT_EQ(FromContext(ctx), manager);
  EXPECT_EQ(FromContext(base::Background()), nullptr);
  EXPECT_EQ(FromContext(WithManager(base::Background(), nullptr)), nullptr);
}

TEST_F(ManagerTest, SafeRemoveDirRefusesAnythingButPrefixedEntriesOfTheRoot) {
  testing::TempDir other;
  fs::create_directories(other.Join("quillmar-session-tmp-1"));
  std::string file = tmp_.WriteFile("quillmar-session-tmp-2", "x");
  std::string outside = other.Join("quillmar-session-tmp-1");
  struct Case {
    std::string Path;
    std::string Error;
  } cases[] = {
      {outside, "refusing to remove path outside temp root: \"" + outside + "\""},
      {root_ + "/quillmar-session-tmp-2",
       "refusing to remove non-directory \"" + root_ + "/quillmar-session-tmp-2\""},
      {root_ + "/other", "refusing to remove non-session-temp path \"" + root_ + "/other\""},
      {root_ + "/quillmar-session-tmp-missing", ""},
  };
  for (const Case& c : cases) {
    base::Result<void> got = detail::SafeRemoveDir(c.Path, root_);
    if (c.Error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.Path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.Path;
      EXPECT_EQ(got.error().Message(), c.Error);
    }
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(ManagerTest, RemovalNeverFollowsLinksInsideTheTree) {
  testing::TempDir victim;
  victim.WriteFile("keep/me", "precious");
  std::string dir = root_ + "/quillmar-session-tmp-9";
  fs::create_directories(dir + "/sub/locked");
  fs::create_directory_symlink(victim.Path(), dir + "/sub/link");
  fs::permissions(dir + "/sub/locked", fs::perms::none);
  ASSERT_TRUE(detail::SafeRemoveDir(dir, root_).has_value());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(testing::ReadFile(victim.Join("keep/me")), "precious");
}

// Ages an entry by a given time without following a link.
void Age(const std::string& path, std::chrono::hours age) {
  auto when = std::chrono::system_clock::now() - age;
  timespec times[2];
  for (timespec& t : times) {
    t.tv_sec = std::chrono::system_clock::to_time_t(when);
    t.tv_nsec = 0;
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A child process that holds the owner lock of dir until told to end.
class LockHolder {
 public:
  explicit LockHolder(const std::string& dir) {
    base::Result<base::PipeEnds> go = base::OpenPipe();
    base::Result<base::PipeEnds> ready = base::OpenPipe();
    EXPECT_TRUE(go.has_value() && ready.has_value());
    if (!go || !ready) return;
    go_ = std::move(*go);
    std::string lock_path = dir + "/.owner.lock";
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls here: the test process has other threads.
      go_.Write.Reset();
      int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      char ok = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) ? 1 : 0;
      [[maybe_unused]] ssize_t w = ::write(ready->Write.Get(), &ok, 1);
      char byte;
      [[maybe_unused]] ssize_t r = ::read(go_.Read.Get(), &byte, 1);
      ::_exit(0);
    }
    ready->Write.Reset();
    char ok = 0;
    EXPECT_EQ(::read(ready->Read.Get(), &ok, 1), 1);
    EXPECT_EQ(ok, 1);
  }
  ~LockHolder() { End(); }
  void End() {
    if (pid_ <= 0) return;
    // The holder ends when it reads the end of the pipe.
    go_.Write.Reset();
    go_.Read.Reset();
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "holder ended with " << status;
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  base::PipeEnds go_;
};

TEST_F(ManagerTest, StaleCleanupRemovesOnlyOldUnlockedEntries) {
  testing::TempDir target;
  target.WriteFile("data", "kept");
  const std::string fresh = root_ + "/quillmar-session-tmp-1";
  const std::string held = root_ + "/quillmar-session-tmp-2";
  const std::string stale = root_ + "/quillmar-session-tmp-3";
  const std::string link = root_ + "/quillmar-session-tmp-4";
  const std::string unrelated = root_ + "/other-old";
  for (const std::string& dir : {fresh, held, stale, unrelated}) fs::create_directories(dir);
  tmp_.WriteFile("quillmar-session-tmp-3/file", "x");
  fs::create_directory_symlink(target.Path(), link);
  LockHolder holder(held);
  for (const std::string& path : {held, stale, link, unrelated}) Age(path, std::chrono::hours(25));
  Age(fresh, std::chrono::hours(23));

  detail::CleanupStale(root_, base::SystemClock());
  EXPECT_TRUE(fs::exists(fresh)) << "younger than a day";
  EXPECT_TRUE(fs::exists(held)) << "another process holds it";
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadFile(target.Join("data")), "kept") << "the link's target is untouched";
  EXPECT_TRUE(fs::exists(unrelated));

  holder.End();  // its owner ended: the lock is free now
  detail::CleanupStale(root_, base::SystemClock());
  EXPECT_FALSE(fs::exists(held));
}

TEST_F(ManagerTest, EachRootIsCleanedOncePerProcess) {
  fs::create_directories(root_ + "/real");
  fs::create_directory_symlink(root_ + "/real", root_ + "/alias");
  const std::string first = root_ + "/real/quillmar-session-tmp-1";
  fs::create_directories(first);
  Age(first, std::chrono::hours(30));
  detail::CleanupStaleOnce(root_ + "/alias", base::SystemClock());
  EXPECT_FALSE(fs::exists(first));

  const std::string second = root_ + "/real/quillmar-session-tmp-2";
  fs::create_directories(second);
  Age(second, std::chrono::hours(30));
  detail::CleanupStaleOnce(root_ + "/real/../real", base::SystemClock());
  auto manager = Manager::New({.Root = root_ + "/real"});
  EXPECT_TRUE(fs::exists(second)) << "the root was cleaned already";
}

}  // namespace
}  // namespace quillmar::sessiontemp
