#include "fileutil/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace quillmar::fileutil {
namespace {

// The real file system, except that every mkdir loses a race: another
// writer creates the folder just before it, so it fails with EEXIST.
class LosingRaceOps : public ForwardingFileOps {
 public:
  int Fsync(int fd) override {
    ++Fsyncs;
    return ForwardingFileOps::Fsync(fd);
  }
  int Mkdir(const std::string& path, mode_t mode) override {
    (void)ForwardingFileOps::Mkdir(path, mode);
    errno = EEXIST;
    return -1;
  }

  int Fsyncs = 0;
};

TEST(MkdirAllTest, AFolderAnotherWriterCreatedMeanwhileIsSuccessAndStillFlushed) {
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    testing::TempDir dir;
    LosingRaceOps ops;
    const std::string target = dir.Join("a/b");
    ASSERT_TRUE(MkdirAll(ops, target, 0700, durable));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    // Each new folder's parent is flushed, the winner may not have done it
    // yet; so is the parent of the temporary folder, which was there before.
    EXPECT_EQ(ops.Fsyncs, durable ? 3 : 0);
  }
}

// A folder that another process made just before is there already, but its
// entry may not be durable yet: a durable call flushes its parent.
TEST(MkdirAllTest, AnExistingFolderHasItsParentFlushed) {
  testing::TempDir dir;
  const std::string target = dir.Join("made/elsewhere");
  std::filesystem::create_directories(target);
  LosingRaceOps ops;
  ASSERT_TRUE(MkdirAll(ops, target, 0700, /*durable=*/false));
  EXPECT_EQ(ops.Fsyncs, 0);
  ASSERT_TRUE(MkdirAll(ops, target, 0700, /*durable=*/true));
  EXPECT_EQ(ops.Fsyncs, 1);
}

TEST(MkdirAllTest, AFileInTheWayIsNotAFolder) {
  testing::TempDir dir;
  dir.WriteFile("plain", "x");
  auto made = MkdirAll(SystemFileOps(), dir.Join("plain/sub"), 0700);
  ASSERT_FALSE(made);
  EXPECT_EQ(base::ErrnoOf(made.error()), ENOTDIR);
}

}  // namespace
}  // namespace quillmar::fileutil
