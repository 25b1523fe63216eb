#include "pathidentity/canonical_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/path.h"
#include "testing/temp_dir.h"

namespace quillmar::pathidentity {
namespace {

namespace fs = std::filesystem;

std::string Real(const fs::path& path) { return *base::EvalSymlinks(path.string()); }

std::string Cwd() { return fs::current_path().string(); }

class CanonicalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Path() / "real" / "Repo");
    fs::create_symlink(tmp_.Path() / "real", tmp_.Path() / "link");
    tmp_.WriteFile("real/Repo/Notes.md", "upper");
    tmp_.WriteFile("real/Repo/notes.md", "lower");
    fs::create_symlink(tmp_.Path() / "real" / "gone", tmp_.Path() / "real" / "dangling");
    root_ = Real(tmp_.Path());
  }
  testing::TempDir tmp_;
  std::string root_;  // the temporary folder's real path
};

TEST_F(CanonicalTest, WrittenFormsOfOneFileShareOneIdentity) {
  struct Case {
    const char* Name;
    std::string Input;
    std::string Want;
  };
  const std::string t = tmp_.Path().string();
  const Case cases[] = {
      {"plain", t + "/real/Repo/Notes.md", root_ + "/real/Repo/Notes.md"},
      {"through a link", t + "/link/Repo/Notes.md", root_ + "/real/Repo/Notes.md"},
      {"dot elements and repeats", t + "//real/./Repo/../Repo/Notes.md/",
       root_ + "/real/Repo/Notes.md"},
      {"surrounding white space", "  " + t + "/real/Repo/Notes.md\n",
       root_ + "/real/Repo/Notes.md"},
      {"three missing elements keep their order and case", t + "/link/Repo/New/Sub/S.JSONL",
       root_ + "/real/Repo/New/Sub/S.JSONL"},
      {"below a dangling link", t + "/real/dangling/x", root_ + "/real/dangling/x"},
      {"blank is the current folder", "  ", Real(Cwd())},
      {"empty is the current folder", "", Real(Cwd())},
      {"root", "/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Canonical(c.Input), c.Want) << c.Name;
}

TEST_F(CanonicalTest, RelativePathsResolveAgainstTheCurrentFolder) {
  std::string rel = *base::RelPath(Cwd(), tmp_.Join("link/Repo/Notes.md"));
  EXPECT_EQ(Canonical(rel), root_ + "/real/Repo/Notes.md") << rel;
}

TEST_F(CanonicalTest, LetterCaseIsKeptOnACaseSensitiveFileSystem) {
  // Two different files on disk must never share an identity.
  std::string upper = Canonical(tmp_.Join("real/Repo/Notes.md"));
  std::string lower = Canonical(tmp_.Join("real/Repo/notes.md"));
  EXPECT_NE(upper, lower);
  EXPECT_EQ(base::BaseName(upper), "Notes.md");
  EXPECT_FALSE(FolderIgnoresCase(tmp_.Path().string()));
}

TEST_F(CanonicalTest, NamesBelowACaseInsensitiveFolderAreFolded) {
  // Stands in for a FAT volume mounted at real/Repo: the folder and
  // everything below it ignore case, the folders above do not.
  const std::string volume = root_ + "/real/Repo";
  auto probe = [&](const std::string& folder) { return base::IsWithinPath(volume, folder); };
  struct Case {
    const char* Name;
    std::string Input;
    std::string Want;
  };
  const std::string t = tmp_.Path().string();
  const Case cases[] = {
      {"existing file", t + "/link/Repo/Notes.md", root_ + "/real/Repo/notes.md"},
      {"missing tail follows its folder", t + "/real/Repo/New/S.JSONL",
       root_ + "/real/Repo/new/s.jsonl"},
      {"the volume's own name keeps its case", t + "/real/Repo", root_ + "/real/Repo"},
      {"non-ASCII letters fold too", t + "/real/Repo/ÄRGER.md", root_ + "/real/Repo/ärger.md"},
      {"outside the volume nothing folds", t + "/real/Other/File", root_ + "/real/Other/File"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::CanonicalWith(c.Input, probe), c.Want) << c.Name;
}

}  // namespace
}  // namespace quillmar::pathidentity
