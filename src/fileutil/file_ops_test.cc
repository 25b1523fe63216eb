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
class LosingRaceOps : public FileOps {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    return real_.Open(path, flags, mode);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    return real_.Write(fd, data, size);
  }
  int Fsync(int fd) override {
    ++Fsyncs;
    return real_.Fsync(fd);
  }
  int Fdatasync(int fd) override { return real_.Fdatasync(fd); }
  int Ftruncate(int fd, off_t length) override { return real_.Ftruncate(fd, length); }
  int Fchmod(int fd, mode_t mode) override { return real_.Fchmod(fd, mode); }
  int Rename(const std::string& from, const std::string& to) override {
    return real_.Rename(from, to);
  }
  int Link(const std::string& from, const std::string& to) override { return real_.Link(from, to); }
  int LinkOpenFile(int fd, const std::string& to) override { return real_.LinkOpenFile(fd, to); }
  int Unlink(const std::string& path) override { return real_.Unlink(path); }
  int Mkdir(const std::string& path, mode_t mode) override {
    (void)real_.Mkdir(path, mode);
    errno = EEXIST;
    return -1;
  }

  int Fsyncs = 0;

 private:
  FileOps& real_ = SystemFileOps();
};

TEST(MkdirAllTest, AFolderAnotherWriterCreatedMeanwhileIsSuccessAndStillFlushed) {
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    testing::TempDir dir;
    LosingRaceOps ops;
    const std::string target = dir.Join("a/b");
    ASSERT_TRUE(MkdirAll(ops, target, 0700, durable));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    // Each new folder's parent is flushed: the winner may not have done it yet.
    EXPECT_EQ(ops.Fsyncs, durable ? 2 : 0);
  }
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
