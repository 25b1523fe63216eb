#include "fileutil/slash_glob.h"

#include <gtest/gtest.h>

namespace quillmar::fileutil {
namespace {

TEST(NormalizeSlashPathTest, CleansAndTurnsBackslashes) {
  struct Case {
    const char* In;
    const char* Want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"a//b/./c/", "a/b/c"},
      {"a/b/../c", "a/c"},
      {"../../a", "../../a"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"/", "/"},
      {"src\\a.go", "src/a.go"},
      {"src\\x\\..\\a.go", "src/a.go"},
      {"./**/*.go", "**/*.go"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeSlashPath(c.In), c.Want) << "input " << c.In;
  }
}

TEST(MatchSlashGlobTest, Table) {
  struct Case {
    const char* Pattern;
    const char* Path;
    bool Want;
  } cases[] = {
      {"**/*.go", "a.go", true},
      {"**/*.go", "src/x/a.go", true},
      {"**/*.go", "src/x/a.txt", false},
      {"src/*.go", "src\\a.go", true},
      {"src/*.go", "src/x/a.go", false},
      {"*.go", "A.GO", false},
      {"*.go", "a.go", true},
      {"*.go", "dir/a.go", false},
      {"src/**", "src", true},
      {"src/**", "src/a/b/c", true},
      {"src/**/test/*.cc", "src/test/a.cc", true},
      {"src/**/test/*.cc", "src/a/b/test/a.cc", true},
      {"src/**/test/*.cc", "src/a/b/tests/a.cc", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "aéc", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"*.{go,cc}", "main.cc", true},
      {"*.{go,cc}", "main.h", false},
      {"{src,lib}/**/*.{h,cc}", "lib/x/y.h", true},
      {"{a,{b,c}}d", "cd", true},
      {"{a,b/c}/x", "b/c/x", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*", "a/b", false},
      {"*", ".hidden", true},
      {"./a/../b.go", "b.go", true},
      {"[abc", "a", false},
      {"{a,b", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchSlashGlob(c.Path, c.Pattern), c.Want)
        << "pattern " << c.Pattern << " path " << c.Path;
  }
}

}  // namespace
}  // namespace quillmar::fileutil
