// The per-program tables: sed scripts that run or write, programs that take
// code from standard input, and the words that take a program beyond what a
// grant of its name covers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellparse/bash.h"
#include "shellsafe/rules.h"
#include "shellsafe/shellsafe.h"

namespace quillmar::shellsafe {
namespace {

std::vector<std::string> Words(std::string_view line) {
  shellparse::StaticFieldsResult fields = shellparse::StaticFields(line);
  EXPECT_EQ(fields.Reason, "") << line;
  return fields.Fields;
}

TEST(SedScriptTest, CommandsThatRunOrWrite) {
  struct Row {
    const char* Script;
    bool Runs;
    bool Writes;
  };
  const Row rows[] = {
      {"s/a/b/", false, false},
      {"s/e/E/g", false, false},
      {"/e/p", false, false},
      {"\\,e,d", false, false},
      {"s/[/e]/x/", false, false},
      {"y/abe/xye/", false, false},
      {"1i hello e", false, false},
      {"$!N;s/\\n/ /", false, false},
      {"/start/,/end/{s/a/b/;p}", false, false},
      {"# e\np", false, false},
      {"b end; :end", false, false},
      {"s/.*/r&/e", true, false},
      {"1e rm x", true, false},
      {"$e date", true, false},
      {"/x/ e", true, false},
      {"s/a/b/;e", true, false},
      {"s/a/b/ge", true, false},
      {"s/a/b/w out", false, true},
      {"w out", false, true},
      {"2W out", false, true},
      {"s/a/b/pw out", false, true},
      // unreadable: both
      {"s/a/b", true, true},
      {"k", true, true},
  };
  for (const Row& row : rows) {
    detail::SedScriptUse use = detail::ReadSedScript(row.Script);
    EXPECT_EQ(use.Runs, row.Runs) << row.Script;
    EXPECT_EQ(use.Writes, row.Writes) << row.Script;
  }
}

TEST(HiddenCodeTest, ProgramsFedTheirCode) {
  struct Row {
    const char* Line;
    HiddenCode Want;
  };
  const Row rows[] = {
      {"sh", HiddenCode::kFromStdin},
      {"bash -s", HiddenCode::kFromStdin},
      {"bash -s -- a b", HiddenCode::kFromStdin},
      {"bash -x", HiddenCode::kFromStdin},
      {"sh -", HiddenCode::kAlways},
      {"sh /dev/stdin", HiddenCode::kAlways},
      {"bash -c x", HiddenCode::kNone},
      {"bash build.sh", HiddenCode::kNone},
      {"python3", HiddenCode::kFromStdin},
      {"python3 -", HiddenCode::kAlways},
      {"python3 -c x", HiddenCode::kFromStdin},
      {"python3 tool.py", HiddenCode::kNone},
      {"python3 -V", HiddenCode::kNone},
      {"python3.11 /dev/fd/0", HiddenCode::kAlways},
      {"perl -ne 'print'", HiddenCode::kFromStdin},
      {"perl script.pl", HiddenCode::kNone},
      {"node", HiddenCode::kFromStdin},
      {"node app.js", HiddenCode::kNone},
      {"awk '{print}'", HiddenCode::kFromStdin},
      {"awk -f prog.awk", HiddenCode::kNone},
      {"awk -f /dev/stdin", HiddenCode::kAlways},
      {"sed 's/a/b/'", HiddenCode::kNone},
      {"sed 's/a/b/e'", HiddenCode::kAlways},
      {"sed -f - f", HiddenCode::kAlways},
      {"sed -f script.sed f", HiddenCode::kNone},
      {"make", HiddenCode::kNone},
      {"make -f /dev/stdin", HiddenCode::kAlways},
      {"make --file=-", HiddenCode::kAlways},
      {"at now", HiddenCode::kFromStdin},
      {"at -l", HiddenCode::kNone},
      {"at -f job.sh now", HiddenCode::kNone},
      {"ed file", HiddenCode::kFromStdin},
      {"vim", HiddenCode::kFromStdin},
      {"xargs -I{} {} x", HiddenCode::kFromStdin},
      {"xargs sh -c", HiddenCode::kFromStdin},
      {"xargs rm", HiddenCode::kNone},
      {"crontab -", HiddenCode::kAlways},
      {"crontab -l", HiddenCode::kNone},
      {"source /dev/stdin", HiddenCode::kAlways},
      {"source env.sh", HiddenCode::kNone},
      // the file an expansion stands for (cut from the words) may be a pipe
      {"source", HiddenCode::kFromStdin},
      {"make -f", HiddenCode::kFromStdin},
      {"awk -f", HiddenCode::kFromStdin},
      {"su", HiddenCode::kFromStdin},
      {"su -c 'ls'", HiddenCode::kNone},
      {"grep x", HiddenCode::kNone},
      {"cat", HiddenCode::kNone},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HiddenCodeOf(Words(row.Line)), row.Want) << row.Line;
  }
}

TEST(EscalatingWordsTest, WordsBeyondTheProgram) {
  struct Row {
    const char* Line;
    std::vector<size_t> Want;
  };
  const Row rows[] = {
      {"git status", {}},
      {"git log --oneline", {}},
      {"git push origin main", {}},
      {"git -c core.pager=x log", {1}},
      {"git --git-dir=g status", {1}},
      {"git -C repo status", {1}},
      {"git log --output=o", {2}},
      {"git fetch --upload-pack=p origin", {2}},
      {"git clone ext::p dir", {2}},
      {"git rebase -x p main", {2}},
      {"git merge -s ours main", {}},
      {"git merge -s mine main", {2}},
      {"git submodule foreach ls", {2}},
      {"git submodule update", {}},
      {"git bisect run p", {2}},
      {"git config user.name", {}},
      {"git config user.name x", {1}},
      {"git difftool", {1}},
      {"git my-alias", {1}},
      {"rg --pre=p x", {1}},
      {"sort -o out f", {1}},
      {"sort -u f", {}},
      {"find . -name x -delete", {4}},
      {"uniq in out", {2}},
      {"hostname name", {1}},
      {"go vet -vettool=p", {2}},
      {"go env -w X=1", {2}},
      {"npm ls --script-shell=p", {2}},
      {"npm exec x", {1}},
      {"cargo install x", {1}},
      {"kubectl get pods --kubeconfig=k", {3}},
      {"taskset -c 0 ls", {2}},
      {"strace ls", {1}},
      {"sed 's/a/b/w out' f", {2}},
      {"sed 's/a/b/' f", {}},
      {"make -j8 test", {}},
      {"make -f other.mk", {1}},
      {"tar --to-command=p -xf a", {1}},
      {"node -r p.js app.js", {1}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EscalatingWords(Words(row.Line)), row.Want) << row.Line;
  }
}

}  // namespace
}  // namespace quillmar::shellsafe
