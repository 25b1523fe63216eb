#include "base/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "testing/temp_dir.h"

namespace quillmar::base {
namespace {

// Bytes whose position shows in their value, so a chunk read twice or
// skipped cannot go unseen.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

TEST(ReadFileTest, ReadsWholeFilesOfEverySize) {
  // Around the size a read is offered when none is known, and larger.
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 17, size_t{5} << 20};
  testing::TempDir dir;
  for (size_t size : sizes) {
    const std::string content = Pattern(size);
    const std::string path = dir.WriteFile("f" + std::to_string(size), content);
    Result<std::string> got = ReadFile(path);
    ASSERT_TRUE(got) << size << ": " << got.error().Message();
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == content) << "size " << size;
    Result<std::optional<std::string>> maybe = ReadFileIfExists(path);
    ASSERT_TRUE(maybe && maybe->has_value()) << size;
    EXPECT_TRUE(**maybe == content) << "size " << size;
  }
}

TEST(ReadFileTest, ReadsRestOfPipe) {
  Result<PipeEnds> pipe = OpenPipe();
  ASSERT_TRUE(pipe);
  const std::string content = Pattern(size_t{1} << 20);
  std::thread writer([&] {
    UniqueFd end = std::move(pipe->Write);
    size_t at = 0;
    while (at < content.size()) {
      ssize_t n = ::write(end.Get(), content.data() + at, content.size() - at);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  });
  Result<std::string> got = ReadAll(pipe->Read.Get(), "pipe");
  writer.join();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), content.size());
  EXPECT_TRUE(*got == content);
}

TEST(ReadFileTest, AtMostRefusesWhatHoldsMore) {
  struct Case {
    const char* Name;
    size_t Size;
    size_t Max;
    bool Fits;
  };
  const Case cases[] = {
      {"empty, nothing allowed", 0, 0, true},
      {"one byte, nothing allowed", 1, 0, false},
      {"exactly the limit", 65536, 65536, true},
      {"one byte over", 65537, 65536, false},
      {"far over a small limit", size_t{3} << 20, 10, false},
      {"well under", 1000, size_t{1} << 20, true},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string content = Pattern(c.Size);
    UniqueFd fd(::open(dir.WriteFile(c.Name, content).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid()) << c.Name;
    Result<std::optional<std::string>> got = ReadAllAtMost(fd.Get(), c.Name, c.Max);
    ASSERT_TRUE(got) << c.Name << ": " << got.error().Message();
    ASSERT_EQ(got->has_value(), c.Fits) << c.Name;
    if (c.Fits) EXPECT_TRUE(**got == content) << c.Name;
  }
}

TEST(ReadFileTest, MissingFileAndFolder) {
  testing::TempDir dir;
  const std::string missing = dir.Join("missing");
  Result<std::string> got = ReadFile(missing);
  ASSERT_FALSE(got);
  EXPECT_EQ(ErrnoOf(got.error()), ENOENT);
  EXPECT_EQ(got.error().Message().rfind("open " + missing + ": ", 0), 0u) << got.error().Message();

  Result<std::optional<std::string>> maybe = ReadFileIfExists(missing);
  ASSERT_TRUE(maybe);
  EXPECT_FALSE(maybe->has_value());

  // A folder opens but cannot be read: that is an error, not an empty file.
  const std::string folder = dir.Path().string();
  Result<std::optional<std::string>> of_folder = ReadFileIfExists(folder);
  ASSERT_FALSE(of_folder);
  EXPECT_EQ(ErrnoOf(of_folder.error()), EISDIR);
  EXPECT_EQ(of_folder.error().Message().rfind("read " + folder + ": ", 0), 0u)
      << of_folder.error().Message();
}

}  // namespace
}  // namespace quillmar::base
