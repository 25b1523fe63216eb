#include "testing/fsfault/power_cut_file_ops.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/unique_fd.h"
#include "fileutil/file_ops.h"
#include "testing/fsfault/faulty_file_ops.h"
#include "testing/temp_dir.h"

namespace quillmar::testing::fsfault {
namespace {

using ::testing::UnorderedElementsAreArray;

constexpr const char* kAbsent = "<absent>";

void WriteAll(fileutil::FileOps& ops, int fd, std::string_view data) {
  ASSERT_TRUE(fileutil::WriteFully(ops, fd, data, "test"));
}

// What each tree holds at path after a scenario run with nothing cut.
std::set<std::string> ContentsAt(
    TempDir& dir, const std::string& path,
    const std::function<void(fileutil::FileOps&, const std::string&)>& run) {
  PowerCutFileOps ops(dir.Path().string());
  run(ops, dir.Path().string());
  std::set<std::string> out;
  for (const CrashTree& tree : ops.Trees()) {
    auto it = tree.Files.find(path);
    out.insert(it == tree.Files.end() ? kAbsent : it->second);
  }
  return out;
}

TEST(PowerCutFileOpsTest, TreesLoseWhatNoFlushCovered) {
  struct Case {
    const char* Name;
    const char* Before;  // content of f when the recorder starts, or null
    std::function<void(fileutil::FileOps&, const std::string&)> Run;
    std::set<std::string> Want;
    const char* Path = "f";
  };
  const Case cases[] = {
      {"unflushed append may be lost or cut short",
       "first\n",
       [](fileutil::FileOps& ops, const std::string& root) {
         base::UniqueFd fd(ops.Open(root + "/f", O_WRONLY | O_APPEND, 0));
         WriteAll(ops, fd.Get(), "second\n");
       },
       {"first\n", "first\nsec", "first\nsecond\n"}},
      {"flushed append survives",
       "first\n",
       [](fileutil::FileOps& ops, const std::string& root) {
         base::UniqueFd fd(ops.Open(root + "/f", O_WRONLY | O_APPEND, 0));
         WriteAll(ops, fd.Get(), "second\n");
         ASSERT_EQ(ops.Fsync(fd.Get()), 0);
       },
       {"first\nsecond\n"}},
      {"new file without a folder flush may vanish",
       nullptr,
       [](fileutil::FileOps& ops, const std::string& root) {
         base::UniqueFd fd(ops.Open(root + "/f", O_WRONLY | O_CREAT | O_EXCL, 0600));
         WriteAll(ops, fd.Get(), "data");
         ASSERT_EQ(ops.Fsync(fd.Get()), 0);
       },
       {kAbsent, "data"}},
      {"new file flushed with its folder stays",
       nullptr,
       [](fileutil::FileOps& ops, const std::string& root) {
         base::UniqueFd fd(ops.Open(root + "/f", O_WRONLY | O_CREAT | O_EXCL, 0600));
         WriteAll(ops, fd.Get(), "data");
         ASSERT_EQ(ops.Fsync(fd.Get()), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root));
       },
       {"data"}},
      {"rename of an unflushed file may leave it empty",
       "old",
       [](fileutil::FileOps& ops, const std::string& root) {
         base::UniqueFd fd(ops.Open(root + "/tmp", O_WRONLY | O_CREAT | O_EXCL, 0600));
         WriteAll(ops, fd.Get(), "new");
         ASSERT_EQ(ops.Rename(root + "/tmp", root + "/f"), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root));
       },
       {"", "n", "new"}},
      {"unflushed rename may be undone",
       "old",
       [](fileutil::FileOps& ops, const std::string& root) {
         base::UniqueFd fd(ops.Open(root + "/tmp", O_WRONLY | O_CREAT | O_EXCL, 0600));
         WriteAll(ops, fd.Get(), "new");
         ASSERT_EQ(ops.Fsync(fd.Get()), 0);
         ASSERT_EQ(ops.Rename(root + "/tmp", root + "/f"), 0);
       },
       {"old", "new"}},
      {"unflushed unlink may be undone",
       "old",
       [](fileutil::FileOps& ops, const std::string& root) {
         ASSERT_EQ(ops.Unlink(root + "/f"), 0);
       },
       {kAbsent, "old"}},
      {"file moved in from outside may vanish until its folder is flushed",
       nullptr,
       [](fileutil::FileOps& ops, const std::string& root) {
         TempDir outside;
         ASSERT_EQ(ops.Rename(outside.WriteFile("f", "data"), root + "/f"), 0);
       },
       {kAbsent, "data"}},
      {"file moved in from outside and flushed stays",
       nullptr,
       [](fileutil::FileOps& ops, const std::string& root) {
         TempDir outside;
         ASSERT_EQ(ops.Rename(outside.WriteFile("f", "data"), root + "/f"), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root));
       },
       {"data"}},
      {"move to another folder may be undone while its old folder is unflushed",
       "old",
       [](fileutil::FileOps& ops, const std::string& root) {
         ASSERT_EQ(ops.Mkdir(root + "/trash", 0700), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root));
         ASSERT_EQ(ops.Rename(root + "/f", root + "/trash/f"), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root + "/trash"));
       },
       {kAbsent, "old"}},
      {"move to another folder stays once both folders are flushed",
       "old",
       [](fileutil::FileOps& ops, const std::string& root) {
         ASSERT_EQ(ops.Mkdir(root + "/trash", 0700), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root));
         ASSERT_EQ(ops.Rename(root + "/f", root + "/trash/f"), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root + "/trash"));
         ASSERT_TRUE(fileutil::SyncDir(ops, root));
       },
       {kAbsent}},
      {"file in an unflushed new folder may vanish",
       nullptr,
       [](fileutil::FileOps& ops, const std::string& root) {
         ASSERT_EQ(ops.Mkdir(root + "/d", 0700), 0);
         base::UniqueFd fd(ops.Open(root + "/d/f", O_WRONLY | O_CREAT | O_EXCL, 0600));
         WriteAll(ops, fd.Get(), "data");
         ASSERT_EQ(ops.Fsync(fd.Get()), 0);
         ASSERT_TRUE(fileutil::SyncDir(ops, root + "/d"));
       },
       {kAbsent, "data"},
       "d/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    if (c.Before != nullptr) dir.WriteFile("f", c.Before);
    EXPECT_THAT(ContentsAt(dir, c.Path, c.Run), UnorderedElementsAreArray(c.Want));
  }
}

TEST(PowerCutFileOpsTest, ACutFreezesTheDiskAndKeepsTheTreesOfThatMoment) {
  TempDir dir;
  const std::string root = dir.Path().string();
  PowerCutFileOps ops(root);
  ops.CutBefore(3);
  base::UniqueFd fd(ops.Open(root + "/f", O_WRONLY | O_CREAT | O_EXCL, 0600));
  ASSERT_TRUE(fd.Valid());
  EXPECT_FALSE(fileutil::SyncDir(ops, root));  // operations 2 (open) and 3 (fsync, cut)
  EXPECT_TRUE(ops.IsCut());
  EXPECT_EQ(ops.Write(fd.Get(), "late", 4), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(ReadFile(dir.Path() / "f"), "") << "a write after the cut reached the disk";
  std::set<std::string> contents;
  for (const CrashTree& tree : ops.Trees()) {
    contents.insert(tree.Files.contains("f") ? tree.Files.at("f") : kAbsent);
  }
  EXPECT_THAT(contents, UnorderedElementsAreArray({kAbsent, ""}));
}

TEST(FaultyFileOpsTest, FailsExactlyTheArmedOperation) {
  struct Case {
    const char* Name;
    Fault Fault;
    int WantFailedCall;  // 1-based index of the call that fails, 0 for none
    int WantErrno;
  };
  const Case cases[] = {
      {"second operation", {.Index = 2, .Type = FaultType::kEnospc}, 2, ENOSPC},
      {"first mkdir",
       {.Index = 1, .Kind = FileOpKind::kMkdir, .Type = FaultType::kEdquot},
       3,
       EDQUOT},
      {"beyond the last", {.Index = 9}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    FaultyFileOps ops;
    ops.Arm(c.Fault);
    const std::string root = dir.Path().string();
    int failed_call = 0;
    int failed_errno = 0;
    auto call = [&](int index, int result) {
      if (result < 0 && failed_call == 0) {
        failed_call = index;
        failed_errno = errno;
      }
    };
    call(1, ops.Unlink(root + "/missing-is-fine") < 0 && errno == ENOENT ? 0 : -1);
    call(2, ops.Open(root + "/f", O_WRONLY | O_CREAT, 0600) >= 0 ? 0 : -1);
    call(3, ops.Mkdir(root + "/d", 0700));
    EXPECT_EQ(failed_call, c.WantFailedCall);
    if (c.WantFailedCall != 0) EXPECT_EQ(failed_errno, c.WantErrno);
    EXPECT_EQ(ops.Log().size(), 3u);
  }
}

TEST(FaultyFileOpsTest, AShortWriteLeavesTheDiskFullUntilDisarmed) {
  TempDir dir;
  FaultyFileOps ops;
  ops.Arm({.Index = 1, .Kind = FileOpKind::kWrite, .Type = FaultType::kShortWrite});
  base::UniqueFd fd(ops.Open(dir.Join("f"), O_WRONLY | O_CREAT, 0600));
  EXPECT_EQ(ops.Write(fd.Get(), "12345678", 8), 4);
  EXPECT_EQ(ops.Write(fd.Get(), "5678", 4), -1);
  EXPECT_EQ(errno, ENOSPC);
  ops.Disarm();
  EXPECT_EQ(ops.Write(fd.Get(), "5678", 4), 4);
  EXPECT_EQ(ReadFile(dir.Path() / "f"), "12345678");
}

}  // namespace
}  // namespace quillmar::testing::fsfault
