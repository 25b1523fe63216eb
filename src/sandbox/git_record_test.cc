#include "sandbox/git_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "proc/command.h"
#include "proc/process_table.h"
#include "testing/temp_dir.h"

namespace quillmar::sandbox::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(GitRecordCodecTest, KeepsEveryPathAsWritten) {
  GitRecord record{{"/w", "/w two"},
                   {"/w/.git/commondir", "/w/odd\nname \xff"},
                   {"/w/.git", "/w/sub/.git"},
                   4242,
                   123456789};
  EXPECT_EQ(DecodeGitRecord(EncodeGitRecord(record)), record);
  GitRecord bare{{"/w"}, {}, {}, 0, 0};
  EXPECT_EQ(DecodeGitRecord(EncodeGitRecord(bare)), bare);
}

TEST(GitRecordCodecTest, RefusesWhatIsNotAWholeRecord) {
  const std::string whole = EncodeGitRecord({{"/w"}, {"/w/a"}, {"/w/.git"}, 7, 9});
  struct Case {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"empty", ""},
      {"cut before its end mark", whole.substr(0, whole.size() - 2)},
      {"cut inside a field", whole.substr(0, whole.find("/w/a") + 2)},
      {"another header", "quillmar git record 2\0Rw\0E\0"s},
      {"bytes after the end mark", whole + "R/x"s + '\0'},
      {"an unknown field", "quillmar git record 1\0X/w\0E\0"s},
      {"an empty field", "quillmar git record 1\0\0E\0"s},
      {"a process without a start time", "quillmar git record 1\0I12\0E\0"s},
      {"a process that is no number", "quillmar git record 1\0Ix 3\0E\0"s},
      {"process zero", "quillmar git record 1\0I0 3\0E\0"s},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeGitRecord(c.Bytes)) << c.Name;
}

class GitRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = tmp_.Join("records"); }
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  testing::TempDir tmp_;
  std::string folder_;
};

TEST_F(GitRecordTest, IsHeldWhileItsEntryLivesAndPrivateToTheUser) {
  const std::string path = PathOf("a.git-record");
  const GitRecord record{{"/w"}, {"/w/.git/commondir"}, {"/w/.git"}, 0, 0};
  {
    base::Result<GitRecordWriter> writer = GitRecordWriter::Create(path, record);
    ASSERT_TRUE(writer) << writer.error().Message();
    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    // Neither a sweep nor a finish may take a record its entry still holds.
    EXPECT_FALSE(TakeGitRecord(path, RecordWait::kNever));
  }
  std::optional<HeldGitRecord> held = TakeGitRecord(path, RecordWait::kNever);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Record, record);
  // While one finisher holds it, another does not get it.
  EXPECT_FALSE(TakeGitRecord(path, RecordWait::kNever));
  held->Remove();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(TakeGitRecord(path, RecordWait::kNever));
}

TEST_F(GitRecordTest, WaitsForTheCommandsFirstProcessByItsIdentity) {
  auto sleeper = proc::NewCommand("/bin/sleep", {"300"});
  ASSERT_TRUE(sleeper->Start());
  std::optional<proc::detail::ProcessEntry> entry =
      proc::detail::ReadProcessEntry(static_cast<uint32_t>(sleeper->Pid()));
  ASSERT_TRUE(entry && entry->HasTimes);
  const std::string live = PathOf("live.git-record");
  const std::string reused = PathOf("reused.git-record");
  {
    auto a = GitRecordWriter::Create(live, {{"/w"}, {}, {}, 0, 0});
    auto b = GitRecordWriter::Create(reused, {{"/w"}, {}, {}, 0, 0});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->SetInit(sleeper->Pid(), entry->Created));
    // The same pid with another start time is another process.
    ASSERT_TRUE(b->SetInit(sleeper->Pid(), entry->Created + 1));
  }
  EXPECT_FALSE(TakeGitRecord(live, RecordWait::kNever)) << "its command still runs";
  EXPECT_TRUE(TakeGitRecord(reused, RecordWait::kNever));
  (void)sleeper->Signal(SIGKILL);
  (void)sleeper->Wait();
  std::optional<HeldGitRecord> held = TakeGitRecord(live, RecordWait::kNever);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->Record.Init, sleeper->Pid());
}

TEST_F(GitRecordTest, RefusesFoldersOthersReachAndDropsBrokenRecords) {
  fs::create_directories(tmp_.Join("open"));
  ASSERT_EQ(::chmod(tmp_.Join("open").c_str(), 0755), 0);
  fs::create_directories(tmp_.Join("private"));
  ASSERT_EQ(::chmod(tmp_.Join("private").c_str(), 0700), 0);
  fs::create_directory_symlink(tmp_.Join("private"), tmp_.Join("link"));
  for (const char* folder : {"open", "link"}) {
    EXPECT_FALSE(GitRecordWriter::Create(tmp_.Join(folder) + "/x.git-record", {})) << folder;
  }
  EXPECT_FALSE(GitRecordWriter::Create(tmp_.Join("private") + "/x.other", {}));
  // A record nobody holds that is not whole cannot protect anything.
  const std::string broken = tmp_.Join("private") + "/broken.git-record";
  {
    base::UniqueFd fd(::open(broken.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::write(fd.Get(), "quillmar git", 12), 12);
  }
  EXPECT_FALSE(TakeGitRecord(broken, RecordWait::kUntilFree));
  EXPECT_FALSE(fs::exists(broken));
}

}  // namespace
}  // namespace quillmar::sandbox::detail
