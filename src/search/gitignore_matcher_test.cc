#include "search/gitignore_matcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmar::search {
namespace {

struct IgnoreCase {
  std::string Name;
  std::vector<std::string> Lines;  // the root .gitignore
  std::vector<std::string> Paths;  // a trailing "/" makes a directory
};

// Runs git check-ignore on the paths in a fresh repository holding them and
// returns the ones git ignores (as given, trailing "/" kept). Directories go
// to git without the slash: git then learns their kind from the disk, as in
// a real walk.
std::set<std::string> GitIgnored(const IgnoreCase& c) {
  testing::TempDir dir;
  std::string gitignore;
  for (const auto& line : c.Lines) gitignore += line + "\n";
  dir.WriteFile(".gitignore", gitignore);
  std::string list;
  for (const auto& p : c.Paths) {
    std::filesystem::path full = dir.Path() / p;
    if (p.back() == '/') {
      std::filesystem::create_directories(full);
      list += p.substr(0, p.size() - 1) + "\n";
    } else {
      if (p != ".gitignore") dir.WriteFile(p, "x");
      list += p + "\n";
    }
  }
  dir.WriteFile(".paths", list);
  std::string cmd = "cd '" + dir.Path().string() +
                    "' && git init -q . && HOME=\"$PWD\" GIT_CONFIG_GLOBAL=/dev/null "
                    "GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME=\"$PWD\" git -c core.ignorecase=false "
                    "check-ignore --no-index --stdin < .paths";
  std::set<std::string> out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe) != nullptr) {
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    out.insert(std::filesystem::is_directory(dir.Path() / line) ? line + "/" : line);
  }
  pclose(pipe);
  return out;
}

const std::vector<IgnoreCase>& Corpus() {
  static const std::vector<IgnoreCase> kCorpus = {
      {"basename", {"*.log"}, {"a.log", "x/a.log", "x/y/b.log", "a.logx", "log", "x.log/"}},
      {"dir only", {"build/"}, {"build/", "build/a.c", "x/build/", "x/build/b.c", "build2/"}},
      {"dir only file", {"build/"}, {"build", "x/build"}},
      {"anchored file", {"/out"}, {"out", "x/out"}},
      {"anchored dir", {"/out"}, {"out/", "out/a", "x/out/"}},
      {"inner slash", {"docs/*.md"}, {"docs/a.md", "docs/x/a.md", "x/docs/a.md", "docs/a.txt"}},
      {"negation", {"*.log", "!keep.log"}, {"a.log", "keep.log", "x/keep.log", "x/a.log"}},
      {"negation inside ignored dir",
       {"build/", "!build/keep.c"},
       {"build/keep.c", "build/other.c", "keep.c"}},
      {"double star prefix", {"**/gen"}, {"gen", "a/gen", "a/b/gen/", "a/b/gen/x", "agen"}},
      {"double star middle", {"a/**/b"}, {"a/b", "a/x/b", "a/x/y/b", "b", "x/a/b", "a/xb"}},
      {"double star suffix", {"lib/**"}, {"lib/", "lib/a", "lib/x/y", "libx/a", "x/lib/a"}},
      {"star not slash", {"a*b"}, {"ab", "axxb", "a/b", "x/ayb"}},
      {"non-bounded double star", {"a**b"}, {"ab", "axb", "a/x/b"}},
      {"question mark", {"?.c"}, {"a.c", "ab.c", "x/b.c", ".c"}},
      {"class", {"[abc].txt", "[!x-z]1", "[^0-9]2"}, {"a.txt", "d.txt", "x1", "w1", "52", "q2"}},
      {"posix class", {"[[:digit:]]*"}, {"1a", "a1", "x/2"}},
      {"posix classes",
       {"[[:alpha:]][[:punct:]]", "[[:upper:]][[:xdigit:]]", "[[:space:]]s", "[[:graph:]]g",
        "[[:lower:]][[:alnum:]]l", "[[:print:]]p", "[[:blank:]]b"},
       {"a!", "1!", "A-", "Af", "AG", "bf", " s", "xs", "~g", " g", "ab1l", "aB_l", " p", " b",
        "xb"}},
      {"escaped hash and bang", {"\\#lit", "\\!bang"}, {"#lit", "!bang", "lit", "bang"}},
      {"comment and blank", {"# a comment", "", "real"}, {"real", "# a comment"}},
      {"trailing blanks", {"spaced   "}, {"spaced", "spaced   "}},
      {"re-include dir", {"logs/*", "!logs/keep/"}, {"logs/a", "logs/keep/", "logs/keep/b"}},
      {"anchored nested",
       {"/src/app/out", "/src/app/**/*.tmp"},
       {"src/app/out/", "src/app/x.tmp", "src/app/d/y.tmp", "src/x.tmp", "src/app/out/z"}},
      {"dot files", {".*", "!.gitignore"}, {".env", ".gitignore", "x/.hidden", "a.b"}},
      {"later wins", {"!a.txt", "a.txt"}, {"a.txt"}},
      {"whole dir contents",
       {"node_modules"},
       {"node_modules/", "node_modules/a/b.js", "x/node_modules/"}},
  };
  return kCorpus;
}

TEST(GitignoreMatcherTest, AgreesWithGitCheckIgnore) {
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  for (const auto& c : Corpus()) {
    std::set<std::string> want = GitIgnored(c);
    GitignoreMatcher m(c.Lines);
    for (const auto& p : c.Paths) {
      EXPECT_EQ(m.Ignored(p), want.contains(p)) << c.Name << ": " << p;
    }
  }
}

TEST(GitignoreMatcherTest, EmptySetIgnoresNothing) {
  GitignoreMatcher m({"", "# only comments"});
  EXPECT_TRUE(m.Empty());
  EXPECT_FALSE(m.Ignored("a"));
}

}  // namespace
}  // namespace quillmar::search
