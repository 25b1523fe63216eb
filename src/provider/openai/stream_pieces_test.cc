// The reader's pieces on their own: the think splitter and usage figures.
#include <gtest/gtest.h>

#include "provider/openai/stream_reader.h"
#include "provider/openai/think_splitter.h"

namespace quillmar::provider::openai::detail {
namespace {

// Pushes each piece and records "r:<reasoning>" and "t:<text>" parts, then
// the flush as "R:" (reasoning) or "T:".
std::vector<std::string> Split(const std::vector<std::string>& pieces) {
  ThinkSplitter splitter;
  std::vector<std::string> out;
  for (const std::string& piece : pieces) {
    ThinkSplitter::Parts parts = splitter.Push(piece);
    if (!parts.reasoning.empty()) out.push_back("r:" + parts.reasoning);
    if (!parts.text.empty()) out.push_back("t:" + parts.text);
  }
  ThinkSplitter::Parts held = splitter.Flush();
  if (!held.reasoning.empty()) out.push_back("R:" + held.reasoning);
  if (!held.text.empty()) out.push_back("T:" + held.text);
  return out;
}

TEST(ThinkSplitterTest, SplitsThinkBlocksAcrossPieces) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"tags cut across four pieces",
       {"<thi", "nk>Let me", " think</th", "ink>\n\nAnswer"},
       {"r:Let me", "r: think", "t:Answer"}},
      {"leading blanks kept for plain text", {"  Hello"}, {"t:  Hello"}},
      {"only line feeds flushed as text", {"\n", "\n"}, {"T:\n\n"}},
      {"unterminated block flushed as reasoning", {"<think>abc</thi"}, {"r:abc", "R:</thi"}},
      {"tag later in the text is text", {"Hi <think>x</think>"}, {"t:Hi <think>x</think>"}},
      {"case matters", {"<THINK>x"}, {"t:<THINK>x"}},
      {"after the block everything is text",
       {"<think>a</think>b", "<think>c"},
       {"r:a", "t:b", "t:<think>c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.pieces), c.want) << c.name;
}

TEST(ThinkSplitterTest, BlankOnlyAnswerIsNotHeldWithoutLimit) {
  ThinkSplitter splitter;
  std::string blanks(ThinkSplitter::kMaxUndecided, ' ');
  EXPECT_TRUE(splitter.Push(blanks).text.empty());
  ThinkSplitter::Parts parts = splitter.Push(" ");
  EXPECT_EQ(parts.text.size(), ThinkSplitter::kMaxUndecided + 1);
  EXPECT_EQ(splitter.Push("<think>").text, "<think>");
}

TEST(NormaliseUsageTest, VendorShapes) {
  struct Case {
    std::string name;
    WireUsage wire;
    int64_t prompt, completion, total, hits, misses;
  };
  const Case cases[] = {
      {"anthropic-style derived prompt",
       WireUsage{.inputTokens = 100, .outputTokens = 50, .cacheReadInputTokens = 800}, 900, 50, 950,
       800, 100},
      {"cached tokens details", WireUsage{.promptTokens = 1000, .cachedTokens = 600}, 1000, 0, 1000,
       600, 400},
      {"deepseek hit and miss",
       WireUsage{.promptTokens = 1000,
                 .completionTokens = 10,
                 .totalTokens = 1010,
                 .promptCacheHitTokens = 900,
                 .promptCacheMissTokens = 100},
       1000, 10, 1010, 900, 100},
      {"all hits leave no misses", WireUsage{.promptTokens = 5, .cachedTokens = 5}, 5, 0, 5, 5, 0},
      {"nothing", WireUsage{}, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    transcript::Usage u = NormaliseUsage(c.wire);
    EXPECT_EQ(u.PromptTokens, c.prompt) << c.name;
    EXPECT_EQ(u.CompletionTokens, c.completion) << c.name;
    EXPECT_EQ(u.TotalTokens, c.total) << c.name;
    EXPECT_EQ(u.CacheHitTokens, c.hits) << c.name;
    EXPECT_EQ(u.CacheMissTokens, c.misses) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::provider::openai::detail
