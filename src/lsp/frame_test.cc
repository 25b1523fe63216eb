#include "lsp/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmar::lsp {
namespace {

// Hands the input over chunk bytes per read, as a pipe may.
FrameInput InputOf(const std::string& text, size_t chunk = 4096) {
  auto offset = std::make_shared<size_t>(0);
  return FrameInput([text, chunk, offset](std::span<char> buf) -> base::Result<size_t> {
    size_t n = std::min({chunk, buf.size(), text.size() - *offset});
    std::copy_n(text.data() + *offset, n, buf.data());
    *offset += n;
    return n;
  });
}

struct FrameCase {
  std::string Name;
  std::string Input;
  std::vector<std::string> Bodies;  // read in order before the error
  std::string WantError;
};

TEST(ReadFrameTest, HeadersBodiesAndFailures) {
  const std::vector<FrameCase> cases = {
      {"one frame", "Content-Length: 2\r\n\r\n{}", {"{}"}, "EOF"},
      {"two frames back to back",
       "Content-Length: 3\r\n\r\n[1]Content-Length: 1\r\n\r\n7",
       {"[1]", "7"},
       "EOF"},
      {"bare line feeds", "Content-Length: 2\n\n{}", {"{}"}, "EOF"},
      {"content type before the length",
       "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}",
       {"{}"},
       "EOF"},
      {"content type after the length",
       "Content-Length: 2\r\nContent-Type: x\r\n\r\n{}",
       {"{}"},
       "EOF"},
      {"last length counts", "Content-Length: 9\r\nContent-Length: 1\r\n\r\nab", {"a"}, "EOF"},
      {"spaces around the number", "Content-Length:   4  \r\n\r\nabcd", {"abcd"}, "EOF"},
      {"zero length", "Content-Length: 0\r\n\r\n", {""}, "EOF"},
      {"lower-case header is not a length",
       "content-length: 2\r\n\r\n{}",
       {},
       "missing Content-Length header"},
      {"blank line first", "\r\n", {}, "missing Content-Length header"},
      {"negative length", "Content-Length: -1\r\n\r\n", {}, "missing Content-Length header"},
      {"not a number",
       "Content-Length: 1x\r\n\r\n",
       {},
       R"(bad Content-Length " 1x": invalid syntax)"},
      {"empty number", "Content-Length:\r\n\r\n", {}, R"(bad Content-Length "": invalid syntax)"},
      {"cap plus one",
       "Content-Length: 67108865\r\n\r\n",
       {},
       "Content-Length 67108865 exceeds the 67108864-byte frame cap"},
      {"short body", "Content-Length: 5\r\n\r\nab", {}, "EOF"},
      {"header cut off", "Content-Length: 5", {}, "EOF"},
  };
  for (const FrameCase& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      FrameInput input = InputOf(c.Input, chunk);
      std::vector<std::string> bodies;
      std::string error;
      while (true) {
        auto body = ReadFrame(input);
        if (!body) {
          error = body.error().Message();
          break;
        }
        bodies.push_back(*body);
      }
      EXPECT_EQ(bodies, c.Bodies) << c.Name << " chunk " << chunk;
      EXPECT_EQ(error, c.WantError) << c.Name << " chunk " << chunk;
    }
  }
}

TEST(ReadFrameTest, AcceptsABodyOfExactlyTheCap) {
  std::string body(static_cast<size_t>(kMaxFrameBytes), 'x');
  FrameInput input = InputOf(EncodeFrame(body), 1 << 20);
  auto got = ReadFrame(input);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), body.size());
}

TEST(ReadFrameTest, ReadErrorIsReturnedUnchanged) {
  const base::Error broken = base::New("pipe broke");
  FrameInput input(
      [&](std::span<char>) -> base::Result<size_t> { return std::unexpected(broken); });
  auto got = ReadFrame(input);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), broken));
}

TEST(EncodeFrameTest, CountsBytesNotCharacters) {
  EXPECT_EQ(EncodeFrame("\"é\""), "Content-Length: 4\r\n\r\n\"é\"");
}

}  // namespace
}  // namespace quillmar::lsp
