// The transcript checkpoint: its byte form, what the reader accepts and
// refuses, and that an interrupted write leaves the previous file intact.
#include "session/eventlog/checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "testing/error_of.h"
#include "testing/temp_dir.h"

namespace quillmar::session::eventlog {
namespace {

namespace fs = std::filesystem;
using testing::ErrorOf;

Message Msg(std::string role, std::string content, int64_t created_at = 0) {
  Message m;
  m.Role = std::move(role);
  m.Content = std::move(content);
  m.CreatedAt = created_at;
  return m;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CheckpointTest, LinesAreTheMessagesJsonAndReadBack) {
  testing::TempDir dir;
  const std::string path = dir.Join("chats/s.jsonl");
  const std::vector<Message> messages = {Msg("user", "<b> & co", 17), Msg("assistant", "ok")};
  ASSERT_TRUE(WriteSessionMessages(base::Background(), path, messages));
  EXPECT_EQ(testing::ReadFile(path),
            "{\"role\":\"user\",\"content\":\"\\u003cb\\u003e \\u0026 co\",\"createdAt\":17}\n"
            "{\"role\":\"assistant\",\"content\":\"ok\"}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Entries(dir.Join("chats")), std::vector<std::string>{"s.jsonl"});

  TranscriptHasher hasher;
  base::Result<std::vector<Message>> back =
      LoadSessionMessagesFromJsonl(base::Background(), path, &hasher);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, messages);
  base::Sha256Digest digest{};
  ASSERT_TRUE(hasher.Sum(digest));
  EXPECT_EQ(base::HexEncode(digest), *ContentDigestForMessages(messages));

  ASSERT_TRUE(WriteSessionMessages(base::Background(), path, std::vector<Message>()));
  EXPECT_EQ(testing::ReadFile(path), "");
  EXPECT_TRUE(LoadSessionMessagesFromJsonl(base::Background(), path)->empty());
}

TEST(CheckpointTest, TheReaderTakesValuesNotLines) {
  const std::string a = "{\"role\":\"user\",\"content\":\"a } [ \\\" {\"}";
  const std::string b = "{\"role\":\"assistant\",\"content\":\"b\"}";
  struct Case {
    const char* Name;
    std::string Content;
    size_t Count;  // messages read; npos: the read fails
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"blank lines", "\n\n" + a + "\n\n\n" + b + "\n\n", 2},
      {"two on one line", a + b, 2},
      {"no final line feed", a + "\n" + b, 2},
      {"a value over several lines", a + "\n{\"role\":\n\"assistant\",\n\"content\":\"c\"}\n" + b,
       3},
      {"white space around lines", " " + a + " \r\n\t\n" + b + "\r\n", 2},
      {"last line cut off", a + "\n{\"role\":\"assi", std::string::npos},
      {"not a message", a + "\n[1,2]\n", std::string::npos},
      {"a bare word", a + "\nnope", std::string::npos},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.WriteFile("s.jsonl", c.Content);
    base::Result<std::vector<Message>> read =
        LoadSessionMessagesFromJsonl(base::Background(), path);
    if (c.Count == std::string::npos) {
      ASSERT_FALSE(read.has_value()) << c.Name;
      EXPECT_TRUE(read.error().Message().starts_with("decode " + path + ": "))
          << c.Name << ": " << read.error().Message();
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.Name << ": " << read.error().Message();
    EXPECT_EQ(read->size(), c.Count) << c.Name;
  }
  testing::TempDir dir;
  EXPECT_TRUE(
      base::Is(ErrorOf(LoadSessionMessagesFromJsonl(base::Background(), dir.Join("missing.jsonl"))),
               base::kErrNotExist));
}

TEST(CheckpointTest, ALargeTranscriptCrossesReadAndWriteChunks) {
  testing::TempDir dir;
  const std::string path = dir.Join("s.jsonl");
  std::vector<Message> messages;
  for (int i = 0; i < 300; ++i) messages.push_back(Msg("user", std::string(20'000 + i, 'x')));
  messages.push_back(Msg("assistant", std::string(600'000, 'y')));
  messages.push_back(Msg("user", "last"));
  ASSERT_TRUE(WriteSessionMessages(base::Background(), path, messages));
  const std::string written = testing::ReadFile(path);
  // The same messages with one value spread over lines far into the file.
  std::string spread = written;
  spread.replace(spread.rfind("{\"role\":\"user\",\"content\":\"last"), 15,
                 "{\"role\":\n\"user\",");
  for (const std::string& content : {written, spread}) {
    dir.WriteFile("s.jsonl", content);
    TranscriptHasher hasher;
    base::Result<std::vector<Message>> back =
        LoadSessionMessagesFromJsonl(base::Background(), path, &hasher);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(*back, messages);
    base::Sha256Digest digest{};
    ASSERT_TRUE(hasher.Sum(digest));
    EXPECT_EQ(base::HexEncode(digest), *ContentDigestForMessages(messages));
  }
}

TEST(CheckpointTest, ACancelledWriteChangesNothing) {
  testing::TempDir dir;
  const std::string path = dir.Join("new/s.jsonl");
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  const std::vector<Message> one = {Msg("user", "u")};
  EXPECT_EQ(ErrorOf(WriteSessionMessages(cancelled, path, one)), cancelled.Err());
  EXPECT_FALSE(fs::exists(dir.Join("new"))) << "nothing is created";

  // Cancelled between chunks: the old checkpoint stays byte for byte.
  const std::string old_path = dir.Join("s.jsonl");
  const std::vector<Message> old = {Msg("user", "old")};
  ASSERT_TRUE(WriteSessionMessages(base::Background(), old_path, old));
  const std::string before = testing::ReadFile(old_path);
  auto [ctx, stop] = base::WithCancel(base::Background());
  class CancelOnWrite : public fileutil::ForwardingFileOps {
   public:
    explicit CancelOnWrite(base::CancelFunc stop) : stop_(std::move(stop)) {}
    ssize_t Write(int fd, const void* data, size_t size) override {
      stop_();
      return ForwardingFileOps::Write(fd, data, size);
    }

   private:
    base::CancelFunc stop_;
  } ops(stop);
  std::vector<Message> big(3, Msg("user", std::string(kCheckpointWriteChunk, 'z')));
  EXPECT_EQ(ErrorOf(WriteSessionMessages(ctx, old_path, big, ops)), ctx.Err());
  EXPECT_EQ(testing::ReadFile(old_path), before);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"s.jsonl"});
}

}  // namespace
}  // namespace quillmar::session::eventlog
