#include "workspace/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/path.h"
#include "testing/temp_dir.h"
#include "workspace/handle.h"
#include "workspace/real_path.h"

namespace quillmar::workspace {
namespace {

namespace fs = std::filesystem;

// A write root beside a folder outside it that holds a file no write may
// change.
struct EscapeFixture {
  testing::TempDir Tmp;
  std::string Root;
  std::string Outside;
  std::string Secret;
  EscapeFixture() {
    auto real = base::EvalSymlinks(Tmp.Path().string());
    std::string base = real ? *real : Tmp.Path().string();
    Root = base + "/root";
    Outside = base + "/outside";
    fs::create_directories(Root);
    fs::create_directories(Outside);
    Secret = Outside + "/secret.txt";
    std::FILE* f = std::fopen(Secret.c_str(), "w");
    std::fputs("keep", f);
    std::fclose(f);
  }
};

// Resolves path into a handle, judges its real path against the root, lets
// between() change the disk, then writes through the handle.
base::Result<void> CheckThenWrite(const EscapeFixture& fx, const std::string& path,
                                  const std::function<void()>& between) {
  auto handle = PathHandle::Resolve(path);
  if (!handle) return base::Fail(handle.error());
  if (!Within(fx.Root, handle->Real())) return base::Fail(base::New("outside the root"));
  if (between) between();
  if (auto made = handle->MakeParents(); !made) return made;
  return handle->Replace("pwned", 0644);
}

struct EscapeCase {
  std::string Name;
  // Prepares the tree and returns the path handed to the writer.
  std::function<std::string(const EscapeFixture&)> Setup;
  // Runs between the check and the write (a swap), may be empty.
  std::function<void(const EscapeFixture&)> Between;
  // Where the write may legitimately land instead (hard links), or "".
  std::string LandsInside;
};

std::vector<EscapeCase> EscapeCases() {
  return {
      {"dot-dot out of the root",
       [](const EscapeFixture& fx) { return fx.Root + "/../outside/secret.txt"; }, nullptr, ""},
      {"absolute path outside", [](const EscapeFixture& fx) { return fx.Secret; }, nullptr, ""},
      {"new file below a linked folder",
       [](const EscapeFixture& fx) {
         fs::create_directory_symlink(fx.Outside, fx.Root + "/link");
         return fx.Root + "/link/new.txt";
       },
       nullptr, ""},
      {"existing file through a linked folder",
       [](const EscapeFixture& fx) {
         fs::create_directory_symlink(fx.Outside, fx.Root + "/link");
         return fx.Root + "/link/secret.txt";
       },
       nullptr, ""},
      {"file link to a file outside",
       [](const EscapeFixture& fx) {
         fs::create_symlink(fx.Secret, fx.Root + "/alias.txt");
         return fx.Root + "/alias.txt";
       },
       nullptr, ""},
      {"dangling link that would create a file outside",
       [](const EscapeFixture& fx) {
         fs::create_symlink(fx.Outside + "/created.txt", fx.Root + "/dangle.txt");
         return fx.Root + "/dangle.txt";
       },
       nullptr, ""},
      {"folder swapped for a link after the check",
       [](const EscapeFixture& fx) {
         fs::create_directories(fx.Root + "/sub");
         return fx.Root + "/sub/secret.txt";
       },
       [](const EscapeFixture& fx) {
         fs::remove_all(fx.Root + "/sub");
         fs::create_directory_symlink(fx.Outside, fx.Root + "/sub");
       },
       ""},
      {"file swapped for a link after the check",
       [](const EscapeFixture& fx) {
         std::FILE* f = std::fopen((fx.Root + "/f.txt").c_str(), "w");
         std::fclose(f);
         return fx.Root + "/f.txt";
       },
       [](const EscapeFixture& fx) {
         fs::remove(fx.Root + "/f.txt");
         fs::create_symlink(fx.Secret, fx.Root + "/f.txt");
       },
       ""},
      {"missing folder created as a link after the check",
       [](const EscapeFixture& fx) { return fx.Root + "/later/secret.txt"; },
       [](const EscapeFixture& fx) {
         fs::create_directory_symlink(fx.Outside, fx.Root + "/later");
       },
       ""},
      {"hard link to a file outside",
       [](const EscapeFixture& fx) {
         fs::create_hard_link(fx.Secret, fx.Root + "/hard.txt");
         return fx.Root + "/hard.txt";
       },
       nullptr, "hard.txt"},
  };
}

class EscapeTable : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::ForceOpenatWalkForTesting(GetParam()); }
  void TearDown() override { detail::ForceOpenatWalkForTesting(false); }
};

TEST_P(EscapeTable, NoWriteReachesOutsideTheRoot) {
  for (const auto& c : EscapeCases()) {
    SCOPED_TRACE(c.Name);
    EscapeFixture fx;
    std::string path = c.Setup(fx);
    auto written = CheckThenWrite(
        fx, path,
        c.Between ? std::function<void()>([&] { c.Between(fx); }) : std::function<void()>());
    EXPECT_EQ(testing::ReadFile(fx.Secret), "keep");
    EXPECT_FALSE(fs::exists(fx.Outside + "/new.txt"));
    EXPECT_FALSE(fs::exists(fx.Outside + "/created.txt"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fx.Outside)) ++entries;
    EXPECT_EQ(entries, 1u) << "a file appeared outside the root";
    if (c.LandsInside.empty()) {
      EXPECT_FALSE(written) << "write through " << path << " succeeded";
    } else {
      ASSERT_TRUE(written) << written.error().Message();
      EXPECT_EQ(testing::ReadFile(fx.Root + "/" + c.LandsInside), "pwned");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Resolution, EscapeTable, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OpenatWalk" : "Default"; });

TEST(ReplaceFileBeneath, KeepsPermissionBitsAndCreatesFolders) {
  testing::TempDir tmp;
  std::string root = tmp.Path().string();
  ASSERT_TRUE(ReplaceFileBeneath(root, "a/b/new.txt", "x", 0640, true));
  struct stat st {};
  ASSERT_EQ(::stat((root + "/a/b/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ::chmod((root + "/a/b/new.txt").c_str(), 0600);
  ASSERT_TRUE(ReplaceFileBeneath(root, "a/b/new.txt", "yy", 0644, false));
  ASSERT_EQ(::stat((root + "/a/b/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::ReadFile(root + "/a/b/new.txt"), "yy");
  EXPECT_FALSE(ReplaceFileBeneath(root, "c/new.txt", "x", 0644, false));
  EXPECT_FALSE(ReplaceFileBeneath(root, "a", "x", 0644, false)) << "a folder is no file";
  // Nothing but the file is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root + "/a/b")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(OpenRegularFileBeneath, RefusesWhatCouldHangOrEscape) {
  testing::TempDir tmp;
  std::string root = tmp.Path().string();
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  auto fifo = OpenRegularFileBeneath(root, "pipe");
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().Message().find("not a regular file"), std::string::npos);
  fs::create_symlink("/etc/hostname", root + "/link");
  EXPECT_FALSE(OpenRegularFileBeneath(root, "link"));
  EXPECT_FALSE(OpenRegularFileBeneath(root, "../x"));
  tmp.WriteFile("ok.txt", "hello");
  auto ok = OpenRegularFileBeneath(root, "ok.txt");
  ASSERT_TRUE(ok) << ok.error().Message();
  char buf[8] = {};
  EXPECT_EQ(::read(ok->Get(), buf, sizeof buf), 5);
}

}  // namespace
}  // namespace quillmar::workspace
