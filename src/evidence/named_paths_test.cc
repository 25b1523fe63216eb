#include "evidence/named_paths.h"

#include <gtest/gtest.h>

namespace quillmar::evidence {
namespace {

using Paths = std::vector<std::string>;

TEST(NamedPaths, FindsPathsInText) {
  struct Case {
    const char* Name;
    const char* Text;
    Paths Want;
  } cases[] = {
      {"line refs and trailing dot",
       "Fix src/app/util.go:42, then update docs/guide.md.",
       {"docs/guide.md", "src/app/util.go"}},
      {"abbreviations are not files", "e.g. this, i.e. that", {}},
      {"short dotted words with extension", "rel1.2 and x1.2", {"rel1.2", "x1.2"}},
      {"urls name nothing", "see https://example.com/a/b.html", {}},
      {"at sign and folder", "look at @src/app and src/", {"src", "src/app"}},
      {"word without slash or extension", "readme README.md", {"readme.md"}},
      {"same path twice in both slash forms",
       "docs\\guide.md docs/guide.md (docs/guide.md)",
       {"docs/guide.md"}},
      {"backslash alone is not a path", "src\\app src/app", {"src/app"}},
      {"line range and column", "a/b.go:10-20 c/d.go:12:5 a:b", {"a/b.go", "c/d.go"}},
      {"breaks", "`x/y.rs`|[z/w.py];{q/r}*<k/l>", {"k/l", "q/r", "x/y.rs", "z/w.py"}},
      {"trailing punctuation and colon", "edit src/main.cc!? then lib/:", {"lib", "src/main.cc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamedPaths(c.Text), c.Want) << c.Name;
  }
}

TEST(NamedPaths, TokenPieces) {
  EXPECT_EQ(TrimLineRef("a/b.go:12:5"), "a/b.go");
  EXPECT_EQ(TrimLineRef("C:\\x.go"), "C:\\x.go");
  EXPECT_EQ(TrimLineRef("a:b"), "a:b");
  EXPECT_EQ(TrimLineRef("a.go:"), "a.go:");
  EXPECT_EQ(TrimLineRef("a.go:-"), "a.go:-");

  struct Ext {
    const char* Text;
    bool Want;
  } exts[] = {{"a.go", false},        {".gitignore", false}, {"ab.go", true},    {"abc.", false},
              {"abc.toolong", false}, {"abc.h5", true},      {"abc.t-x", false}, {"x1.2", true}};
  for (const Ext& e : exts) EXPECT_EQ(HasFileExtension(e.Text), e.Want) << e.Text;
}

TEST(NamedPaths, SplitAndUnder) {
  // The extension test looks at the last element alone: "b.md" has one byte
  // before its dot and so counts as a folder hint.
  auto [hints, files] = SplitNamedPaths({"src", "src/util.go", "docs/", "a/b.md", "a/bc.md"});
  EXPECT_EQ(hints, (Paths{"src", "docs/", "a/b.md"}));
  EXPECT_EQ(files, (Paths{"src/util.go", "a/bc.md"}));

  struct Case {
    Paths Named;
    const char* Path;
    bool Want;
  } cases[] = {
      {{}, "src/a.go", false},
      {{"src"}, "  ", false},
      {{"src"}, "lib/src/util.go", true},
      {{"src/util.go"}, "lib/src/util.go", true},
      {{"src"}, "src2/x.go", false},
      {{"src/a.go"}, "SRC\\a.go", true},
      {{"."}, "src/a.go", false},
      {{"docs", "src"}, "src", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnderNamedPath(c.Named, c.Path), c.Want) << c.Path;
  }
}

}  // namespace
}  // namespace quillmar::evidence
