// The cancellable sidecar writer: the temporary name and mode it is given,
// cancellation, and every failing file operation.
#include "session/eventlog/atomic_write_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fileutil/replace_hooks.h"
#include "testing/error_of.h"
#include "testing/fsfault/sweep.h"
#include "testing/temp_dir.h"

namespace quillmar::session::eventlog {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;
using testing::fsfault::FaultyFileOps;

TEST(AtomicWriteContextTest, ReplacesTheFileWithItsModeThroughItsOwnTemporaryName) {
  testing::TempDir dir;
  const std::string path = dir.Join("idx/s.display-index.json");
  class Names : public fileutil::ForwardingFileOps {
   public:
    std::vector<std::string> Opened;
    int Open(const std::string& p, int flags, mode_t mode) override {
      Opened.push_back(fs::path(p).filename().string());
      return ForwardingFileOps::Open(p, flags, mode);
    }
  } ops;
  ASSERT_TRUE(AtomicWriteFileContext(base::Background(), path, ".session-display-index.*.tmp", 0640,
                                     "{}\n", true, ops));
  EXPECT_EQ(testing::ReadFile(path), "{}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_TRUE(std::any_of(ops.Opened.begin(), ops.Opened.end(), [](const std::string& name) {
    return name.starts_with(".session-display-index.") && name.ends_with(".tmp");
  })) << "no temporary file named from the pattern";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Join("idx")), fs::directory_iterator()), 1);

  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_EQ(ErrorOf(AtomicWriteFileContext(cancelled, dir.Join("new/x.json"), ".x.*.tmp", 0600, "x",
                                           false)),
            cancelled.Err());
  EXPECT_FALSE(fs::exists(dir.Join("new")));
}

TEST(AtomicWriteContextTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  fileutil::ScopedReplaceHooks no_waits{
      fileutil::ReplaceHooks{.Sleep = [](std::chrono::milliseconds) {}}};
  testing::TempDir dir;
  const std::string path = dir.Join("s.event-index.json");
  for (bool durable : {false, true}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    testing::fsfault::ForEachFault(
        [&] { dir.WriteFile("s.event-index.json", "old"); },
        [&](FaultyFileOps& ops, const std::string& what) {
          SCOPED_TRACE(what);
          base::Result<void> written = AtomicWriteFileContext(
              base::Background(), path, ".session-event-index.*.tmp", 0600, "new", durable, ops);
          const std::string now = testing::ReadFile(path);
          if (written) {
            EXPECT_EQ(now, "new");
          } else {
            EXPECT_TRUE(ops.Fired()) << written.error().Message();
            EXPECT_TRUE(now == "old" || now == "new") << now;
          }
          for (const auto& entry : fs::directory_iterator(dir.Path())) {
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
          }
          ops.Disarm();
          EXPECT_TRUE(AtomicWriteFileContext(base::Background(), path, ".session-event-index.*.tmp",
                                             0600, "new", durable, ops));
        });
  }
}

}  // namespace
}  // namespace quillmar::session::eventlog
