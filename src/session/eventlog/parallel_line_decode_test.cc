// Decoding many lines at once: every kept line lands in its own place as
// the full decoder reads it, the digest fed on the way is the digest of the
// kept messages up to the first line that fails, the index of the first
// failing line is exact whichever thread meets it, and a cancelled context
// ends the call with its error.
#include "session/eventlog/parallel_line_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "testing/error_of.h"

namespace quillmar::session::eventlog::detail {
namespace {

using transcript::Message;

// Lines of a long transcript (about 1.2 KB each, so a thousand are several
// blocks and more than one thread's share), a few of them spelled otherwise
// than the encoder writes them.
std::vector<std::string> Lines(size_t count) {
  std::mt19937 pick(7);
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    Message m{.Role = i % 2 == 0 ? "user" : "assistant",
              .Content = "line " + std::to_string(i) + " <b>\"" +
                         std::string(1000 + pick() % 400, static_cast<char>('a' + i % 26)) +
                         "\"\n\xc3\xa9",
              .CreatedAt = static_cast<int64_t>(1'700'000'000'000 + i)};
    if (i % 7 == 3) m.ToolCalls.push_back({.Id = "c" + std::to_string(i), .Name = "read"});
    std::string line = transcript::MarshalMessage(m).value();
    if (i % 97 == 5) line.insert(1, " ");                         // white space
    if (i % 89 == 7) line.replace(line.find("\\u003c"), 6, "<");  // an unescaped <
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<Message> FullDecode(const std::vector<std::string>& lines) {
  std::vector<Message> out;
  for (const std::string& line : lines) out.push_back(transcript::UnmarshalMessage(line).value());
  return out;
}

base::Sha256Digest DigestOf(std::span<const Message> messages) {
  return DigestAndSizeSessionMessages(messages).value().Digest;
}

TEST(ParallelLineDecodeTest, KeptLinesLandInPlaceWithTheirDigestUpToTheFirstFailure) {
  constexpr size_t kNone = SIZE_MAX;
  struct Case {
    std::string Name;
    size_t Count;
    size_t Kept;
    size_t Broken;  // a line made undecodable, or kNone
  } cases[] = {
      {"a few lines on one thread", 12, 0, kNone},
      {"many lines on several threads", 1100, 0, kNone},
      {"only the later lines kept", 1100, 700, kNone},
      {"a failure among the kept lines", 1100, 0, 888},
      {"a failure in the first line", 1100, 0, 0},
      {"a failure in the last line", 1100, 0, 1099},
      {"a failure before the kept lines", 1100, 700, 300},
      {"a failure among few lines", 12, 3, 8},
      {"no lines", 0, 0, kNone},
  };
  const std::vector<std::string> all = Lines(1100);
  const std::vector<Message> decoded = FullDecode(all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.Count));
    if (c.Broken != kNone) lines[c.Broken] = "{\"role\":5}";
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    std::vector<Message> messages(c.Count - c.Kept);
    TranscriptHasher hasher;
    base::Result<size_t> failed =
        DecodeLines(base::Background(),
                    {.Lines = views, .Kept = c.Kept, .Messages = messages, .Hasher = &hasher});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, c.Broken == kNone ? c.Count : c.Broken);

    // Every kept line before the first kept one that fails decodes as the
    // full decoder reads it, and only those are digested.
    const size_t kept_end = c.Broken != kNone && c.Broken >= c.Kept ? c.Broken : c.Count;
    const std::span<const Message> expected =
        std::span<const Message>(decoded).subspan(c.Kept, kept_end - c.Kept);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(messages[i], expected[i]) << i;

    base::Sha256Digest digest{};
    ASSERT_TRUE(hasher.Sum(digest));
    EXPECT_EQ(digest, DigestOf(expected));
  }
}

TEST(ParallelLineDecodeTest, ACancelledContextEndsTheDecodeWithItsError) {
  const std::vector<std::string> lines = Lines(1100);
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  {
    std::vector<Message> messages(lines.size());
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel();
    EXPECT_EQ(testing::ErrorOf(DecodeLines(ctx, {.Lines = views, .Messages = messages})),
              base::kErrCanceled);
  }
  // Cancelled while the threads decode: the call returns either way, with
  // the context's error or with every line decoded.
  for (int round = 0; round < 10; ++round) {
    std::vector<Message> messages(lines.size());
    TranscriptHasher hasher;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::jthread canceller([&cancel] { cancel(); });
    base::Result<size_t> failed =
        DecodeLines(ctx, {.Lines = views, .Messages = messages, .Hasher = &hasher});
    if (failed) {
      EXPECT_EQ(*failed, lines.size());
    } else {
      EXPECT_EQ(failed.error(), base::kErrCanceled);
    }
  }
}

}  // namespace
}  // namespace quillmar::session::eventlog::detail
