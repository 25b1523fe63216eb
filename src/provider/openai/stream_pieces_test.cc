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
    if (!parts.Reasoning.empty()) out.push_back("r:" + parts.Reasoning);
    if (!parts.Text.empty()) out.push_back("t:" + parts.Text);
  }
  ThinkSplitter::Parts held = splitter.Flush();
  if (!held.Reasoning.empty()) out.push_back("R:" + held.Reasoning);
  if (!held.Text.empty()) out.push_back("T:" + held.Text);
  return out;
}

TEST(ThinkSplitterTest, SplitsThinkBlocksAcrossPieces) {
  struct Case {
    std::string Name;
    std::vector<std::string> Pieces;
    std::vector<std::string> Want;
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
  for (const Case& c : cases) EXPECT_EQ(Split(c.Pieces), c.Want) << c.Name;
}

TEST(ThinkSplitterTest, BlankOnlyAnswerIsNotHeldWithoutLimit) {
  ThinkSplitter splitter;
  std::string blanks(ThinkSplitter::kMaxUndecided, ' ');
  EXPECT_TRUE(splitter.Push(blanks).Text.empty());
  ThinkSplitter::Parts parts = splitter.Push(" ");
  EXPECT_EQ(parts.Text.size(), ThinkSplitter::kMaxUndecided + 1);
  EXPECT_EQ(splitter.Push("<think>").Text, "<think>");
}

TEST(NormaliseUsageTest, VendorShapes) {
  struct Case {
    std::string Name;
    WireUsage Wire;
    int64_t Prompt, Completion, Total, Hits, Misses;
  };
  const Case cases[] = {
      {"anthropic-style derived prompt",
       WireUsage{.InputTokens = 100, .OutputTokens = 50, .CacheReadInputTokens = 800}, 900, 50, 950,
       800, 100},
      {"cached tokens details", WireUsage{.PromptTokens = 1000, .CachedTokens = 600}, 1000, 0, 1000,
       600, 400},
      {"deepseek hit and miss",
       WireUsage{.PromptTokens = 1000,
                 .CompletionTokens = 10,
                 .TotalTokens = 1010,
                 .PromptCacheHitTokens = 900,
                 .PromptCacheMissTokens = 100},
       1000, 10, 1010, 900, 100},
      {"all hits leave no misses", WireUsage{.PromptTokens = 5, .CachedTokens = 5}, 5, 0, 5, 5, 0},
      {"nothing", WireUsage{}, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    transcript::Usage u = NormaliseUsage(c.Wire);
    EXPECT_EQ(u.PromptTokens, c.Prompt) << c.Name;
    EXPECT_EQ(u.CompletionTokens, c.Completion) << c.Name;
    EXPECT_EQ(u.TotalTokens, c.Total) << c.Name;
    EXPECT_EQ(u.CacheHitTokens, c.Hits) << c.Name;
    EXPECT_EQ(u.CacheMissTokens, c.Misses) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::provider::openai::detail
