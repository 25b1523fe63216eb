// The display index one save reads for several of its steps: read again
// whenever the file is no longer the one read before.
#include "session/listing/display_index_memo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "session/content_digest.h"
#include "session/listing/display_index.h"
#include "testing/temp_dir.h"

namespace quillmar::session::listing {
namespace {

SessionDisplayIndex IndexOf(int count, int64_t revision) {
  std::vector<Message> messages;
  for (int i = 0; i < count; ++i) {
    messages.push_back(Message{.Role = i % 2 == 0 ? "user" : "assistant",
                               .Content = "message " + std::to_string(i)});
  }
  const base::Sha256Digest digest = DigestAndSizeSessionMessages(messages)->Digest;
  return *BuildSessionDisplayIndexContext(base::Background(), messages, revision, true, digest);
}

TEST(DisplayIndexMemoTest, AFileChangedSinceItWasReadIsReadAgain) {
  struct Case {
    const char* Name;
    std::function<void(const std::string& path)> Change;
    bool Readable;
    int64_t Count;  // what the second read finds
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, true, 2},
      {"replaced by a save",
       [](const std::string& path) {
         ASSERT_TRUE(WriteSessionDisplayIndexContext(base::Background(), path, IndexOf(3, 2)));
       },
       true, 3},
      {"rewritten in place",
       [](const std::string& path) {
         const std::string other = testing::ReadFile(path + ".other");
         std::ofstream(path, std::ios::trunc) << other;
       },
       true, 3},
      {"removed", [](const std::string& path) { std::filesystem::remove(path); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempDir dir;
    const std::string path = dir.Join("s.display-index.json");
    ASSERT_TRUE(
        WriteSessionDisplayIndexContext(base::Background(), path + ".other", IndexOf(3, 2)));
    ASSERT_TRUE(WriteSessionDisplayIndexContext(base::Background(), path, IndexOf(2, 1)));
    DisplayIndexMemo memo;
    base::Result<SessionDisplayIndex> first = memo.Read(path);
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    EXPECT_EQ(first->MessageCount, 2);

    c.Change(path);
    base::Result<SessionDisplayIndex> second = memo.Read(path);
    ASSERT_EQ(second.has_value(), c.Readable);
    if (c.Readable) {
      EXPECT_EQ(second->MessageCount, c.Count);
      EXPECT_EQ(*second, *LoadSessionDisplayIndex(path));
    }
  }
}

}  // namespace
}  // namespace quillmar::session::listing
