#include "frontmatter/split.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quillmar::frontmatter {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(SplitTest, SeparatesBlockAndFlattensValues) {
  struct Case {
    const char* Name;
    std::string Text;
    Fields Fields;
    std::string Body;
  };
  const Case cases[] = {
      {"simple", "---\nname: demo\n---\nbody line", {{"name", "demo"}}, "body line"},
      {"blanks around the dashes", "  ---  \nname: demo\n --- \nbody", {{"name", "demo"}}, "body"},
      {"four dashes open nothing",
       "----\nname: demo\n---\nbody",
       {},
       "----\nname: demo\n---\nbody"},
      {"no closing line", "---\nname: demo\nbody", {}, "---\nname: demo\nbody"},
      {"windows line ends", "---\r\nname: demo\r\n---\r\na\r\nb\r\n", {{"name", "demo"}}, "a\nb\n"},
      {"windows line ends without a block", "a\r\nb", {}, "a\nb"},
      {"later key wins, keys lower-cased", "---\nName: X\nname: Y\n---\n", {{"name", "Y"}}, ""},
      {"key trimmed", "---\n' Title ': t\n---\n", {{"title", "t"}}, ""},
      {"list joined", "---\ntools:\n  - read\n  - write\n---\n", {{"tools", "read, write"}}, ""},
      {"argument hint bracketed",
       "---\nargument-hint: [file, mode]\n---\n",
       {{"argument-hint", "[file, mode]"}},
       ""},
      {"empty list adds nothing", "---\ntools: []\nname: n\n---\n", {{"name", "n"}}, ""},
      {"nested mapping flattened",
       "---\nmetadata:\n  author: ann\n  Type: note\n---\n",
       {{"author", "ann"}, {"type", "note"}},
       ""},
      {"written forms kept",
       "---\na: yes\nb: 1.0\nc: 2024-01-02\nd: ~\ne: null\nf:\n---\n",
       {{"a", "yes"}, {"b", "1.0"}, {"c", "2024-01-02"}, {"d", "~"}, {"e", "null"}},
       ""},
      {"quoted text unquoted and trimmed",
       "---\na: \"  spaced \"\nb: 'x'\n---\n",
       {{"a", "spaced"}, {"b", "x"}},
       ""},
      {"nested items and aliases drop out",
       "---\nbase: &b one\nlist: [*b, [x], {k: v}, two, '']\nref: *b\n---\n",
       {{"base", "one"}, {"list", "two"}},
       ""},
      {"invalid yaml keeps the body", "---\na: [1\n---\nbody", {}, "body"},
      {"not a mapping", "---\n- a\n- b\n---\nbody", {}, "body"},
      {"blank block", "---\n  \n---\nbody", {}, "body"},
      {"comments only", "---\n# nothing\n---\nbody", {}, "body"},
      {"empty text", "", {}, ""},
  };
  for (const Case& c : cases) {
    SplitResult got = Split(c.Text);
    EXPECT_EQ(got.Fields, c.Fields) << c.Name;
    EXPECT_EQ(got.Body, c.Body) << c.Name;
  }
}

TEST(SplitTest, RawSplitReportsTheBlockAsWritten) {
  RawSplit raw = SplitRaw("---\na: 1\n\nb: 2\n---\n\nbody\n");
  EXPECT_TRUE(raw.HasFrontMatter);
  EXPECT_EQ(raw.FrontMatter, "a: 1\n\nb: 2");
  EXPECT_EQ(raw.Body, "\nbody\n");
  EXPECT_FALSE(SplitRaw("body").HasFrontMatter);
}

TEST(SplitTest, HostileYamlNeitherThrowsNorCrashes) {
  const std::string deep = "---\na: " + std::string(100000, '[') + "\n---\nbody";
  EXPECT_EQ(Split(deep).Body, "body");
  std::string nested = "---\n";
  for (int i = 0; i < 800; ++i) nested += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  nested += "---\nbody";
  EXPECT_EQ(Split(nested).Body, "body");
  EXPECT_EQ(Split("---\n\x01\xff: [\x80\n---\nb").Body, "b");
}

}  // namespace
}  // namespace quillmar::frontmatter
