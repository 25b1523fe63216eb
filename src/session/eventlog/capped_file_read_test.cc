// Reading a whole file: what comes back is the file as it is when read,
// whether it has the size the caller saw, grew or shrank since, and never
// more than the cap; a large file read in parts comes back whole and in
// order.
#include "session/eventlog/capped_file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "base/unique_fd.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::eventlog::detail {
namespace {

// Bytes that differ at every offset, so a part read into the wrong place
// shows.
std::string Content(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  return out;
}

TEST(CappedFileReadTest, ReadsTheFileAsItIsUpToTheCap) {
  constexpr int64_t kLarge = 9 << 20;  // read in parts
  struct Case {
    std::string Name;
    int64_t Size;      // of the file
    int64_t Expected;  // the size the caller saw
    int64_t Cap;
  } cases[] = {
      {"small, as expected", 1000, 1000, 1 << 30},
      {"large, as expected", kLarge, kLarge, 1 << 30},
      {"large, grown since", kLarge + 12345, kLarge, 1 << 30},
      {"large, shrunk since", kLarge - 5'000'000, kLarge, 1 << 30},
      {"large, past the cap", kLarge, kLarge, kLarge - 7},
      {"empty", 0, 0, 1 << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempDir dir;
    const std::string content = Content(static_cast<size_t>(c.Size));
    const std::string path = dir.WriteFile("log", content);
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    base::Result<std::string> read =
        ReadFileCapped(base::Background(), fd.Get(), path, c.Expected, c.Cap);
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_TRUE(*read == content.substr(0, static_cast<size_t>(c.Cap)))
        << read->size() << " bytes read";
  }
}

TEST(CappedFileReadTest, ACancelledReadReturnsTheContextsError) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("log", Content(9 << 20));
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_EQ(testing::ErrorOf(ReadFileCapped(ctx, fd.Get(), path, 9 << 20, 1 << 30)),
            base::kErrCanceled);
}

}  // namespace
}  // namespace quillmar::session::eventlog::detail
