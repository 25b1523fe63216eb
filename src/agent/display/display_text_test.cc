#include "agent/display/display_text.h"

#include <gtest/gtest.h>

namespace quillmar::agent::display {
namespace {

struct Case {
  const char* Name;
  std::string Input;
  std::string Want;
};

TEST(StripGoalMarkersTest, Table) {
  const Case cases[] = {
      {"only continue", "[goal:continue]", ""},
      {"complete line dropped", "Done.\n  [goal:complete]  \n", "Done."},
      {"marker followed by text stays", "[goal:complete] and more", "[goal:complete] and more"},
      {"blocked without reason dropped", "a\n[goal:blocked:]\nb", "a\nb"},
      {"blocked reason becomes warning", "work\n[goal:blocked:need key]",
       "work\n\u26a0\ufe0f Blocked: need key"},
      {"reason keeps its leading space", "[goal:blocked: waiting]",
       "\u26a0\ufe0f Blocked:  waiting"},
      {"other lines keep their white space", "x\n    indented\n[goal:continue]\ny",
       "x\n    indented\ny"},
      {"not closed is not a marker", "[goal:blocked:open", "[goal:blocked:open"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripGoalMarkers(c.Input), c.Want) << c.Name;
  }
}

TEST(StripAutoResearchEvidenceBlocksTest, Table) {
  const Case cases[] = {
      {"no block is trimmed", "  plain  ", "plain"},
      {"block between words keeps both spaces",
       "left <autoresearch-evidence>x</autoresearch-evidence> right", "left  right"},
      {"two blocks",
       "a<autoresearch-evidence>1</autoresearch-evidence>b"
       "<autoresearch-evidence>2</autoresearch-evidence>c",
       "abc"},
      {"unclosed block drops the rest", "keep <autoresearch-evidence>lost\nall of it", "keep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripAutoResearchEvidenceBlocks(c.Input), c.Want) << c.Name;
  }
}

TEST(DisplayAssistantTextTest, StripsEvidenceBeforeMarkers) {
  // The marker sits behind an evidence block on the same line: only once the
  // block is gone is the line a marker.
  EXPECT_EQ(DisplayAssistantText("Answer\n<autoresearch-evidence>e</autoresearch-evidence>"
                                 "[goal:complete]"),
            "Answer");
}

}  // namespace
}  // namespace quillmar::agent::display
