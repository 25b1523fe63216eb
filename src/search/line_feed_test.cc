#include "search/line_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::search {
namespace {

struct Fed {
  std::vector<std::string> Lines;
  LineFeed::State State = LineFeed::State::kGoing;
};

Fed FeedPieces(const std::vector<std::string>& pieces, size_t max_line) {
  LineFeed feed(max_line);
  Fed out;
  auto take = [&](std::string_view line) {
    out.Lines.emplace_back(line);
    return true;
  };
  for (const auto& piece : pieces) {
    out.State = feed.Feed(piece, take);
    if (out.State != LineFeed::State::kGoing) return out;
  }
  out.State = feed.Finish(take);
  return out;
}

TEST(LineFeedTest, SplitsPiecesIntoLines) {
  using S = LineFeed::State;
  struct Case {
    std::string Name;
    std::vector<std::string> Pieces;
    size_t Max;
    std::vector<std::string> Lines;
    S State;
  };
  const std::vector<Case> cases = {
      {"crlf and last line", {"a\r\nb\nc"}, 10, {"a", "b", "c"}, S::kGoing},
      {"line across pieces", {"ab", "cd\r", "\nef\n"}, 10, {"abcd", "ef"}, S::kGoing},
      {"empty lines kept", {"\n\n"}, 10, {"", ""}, S::kGoing},
      {"exactly the limit", {"abcd\n"}, 4, {"abcd"}, S::kGoing},
      {"limit with cr", {"abcd\r\n"}, 4, {"abcd"}, S::kGoing},
      {"over the limit in one piece", {"ok\nabcde\nlater\n"}, 4, {"ok"}, S::kOverlong},
      {"over the limit across pieces", {"ab", "cd", "e"}, 4, {}, S::kOverlong},
      {"over the limit at the end", {"x\n", "abcde"}, 4, {"x"}, S::kOverlong},
  };
  for (const auto& c : cases) {
    Fed got = FeedPieces(c.Pieces, c.Max);
    EXPECT_EQ(got.Lines, c.Lines) << c.Name;
    EXPECT_EQ(got.State, c.State) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::search
