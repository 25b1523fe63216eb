#include "permission/bash_approval.h"

#include <gtest/gtest.h>

namespace quillmar::permission {
namespace {

TEST(BashApprovalTest, Classes) {
  struct Row {
    const char* Line;
    int ApprovalClass;
  };
  const Row rows[] = {
      {"", 0},
      {"   ", 0},
      {"ls -la", 0},
      {"ls > out.txt", 1},
      {"ls > /dev/null", 0},
      {"ls 2>&1", 0},
      {"echo $HOME", 1},
      {"ls *.go", 1},
      {"FOO=1 make", 1},
      {"env FOO=1 make", 1},
      {"env -i make", 2},
      {"env", 2},
      {"env FOO=1", 2},
      {"eval x", 2},
      {"source env.sh", 2},
      {". env.sh", 2},
      {"xargs rm", 2},
      {"bash -lc 'make'", 2},
      {"sh -c x", 2},
      {"bash build.sh", 0},
      {"python3 -c 'print(1)'", 2},
      {"python3 tool.py", 0},
      {"node --eval=x", 2},
      {"NODE.EXE -e x", 2},
      {"PowerShell -Command:Get-Item", 2},
      {"cmd /C dir", 2},
      {"find . -exec rm {} +", 2},
      {"find . -name x", 0},
      {"sudo make", 0},
      {"sudo -u root make", 2},
      {"sudo", 2},
      {"sudo eval x", 2},
      {"command -v ls", 2},
      {"nohup make", 0},
      {"awk '{print}' f", 2},
      {"awk -f prog.awk f", 0},
      {"awk -f", 2},
      {"awk -f -x", 2},
      {"gawk -E prog.awk", 0},
      {"awk --file=p.awk f", 0},
      {"awk --file= f", 2},
      {"perl -e 1", 2},
      {"php -r x", 2},
      {"deno eval x", 2},
      {"ls && eval x", 2},
      {"ls && echo $X", 1},
      {"ls; cat a", 0},
      {"$CMD", 2},
      {"echo $(date)", 2},
      {"( ls )", 2},
      {"cat <<E\nx\nE", 1},
      {"echo 'open", 2},
      {"# comment", 2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ClassifyBashApproval(r.Line), r.ApprovalClass) << r.Line;
  }
  EXPECT_TRUE(BashSubjectRequiresExplicitApproval("eval x"));
  EXPECT_FALSE(BashSubjectRequiresExplicitApproval("ls > x"));
}

TEST(BashApprovalTest, Decompose) {
  EXPECT_EQ(DecomposeBashCommand("ls; cat a"), (std::vector<std::string>{"ls", "cat a"}));
  EXPECT_EQ(DecomposeBashCommand("a && b | c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(DecomposeBashCommand("ls").empty());
  EXPECT_TRUE(DecomposeBashCommand("ls &").empty());
  EXPECT_TRUE(DecomposeBashCommand("( a; b )").empty());
  EXPECT_TRUE(DecomposeBashCommand("").empty());
}

TEST(BashApprovalTest, ReadOnlyCalls) {
  EXPECT_TRUE(BashCommandIsReadOnly(R"({"command":"ls -la"})"));
  EXPECT_TRUE(BashCommandIsReadOnly(R"({"command":"git status","run_in_background":false})"));
  EXPECT_FALSE(BashCommandIsReadOnly(R"({"command":"ls","run_in_background":true})"));
  EXPECT_FALSE(BashCommandIsReadOnly(R"({"command":"ls","preserve_background_processes":true})"));
  EXPECT_FALSE(BashCommandIsReadOnly(R"({"command":"ls","run_in_background":"yes"})"));
  EXPECT_FALSE(BashCommandIsReadOnly(R"({"command":"  "})"));
  EXPECT_FALSE(BashCommandIsReadOnly(R"({"command":5})"));
  EXPECT_FALSE(BashCommandIsReadOnly(R"({"command":"rm -rf x"})"));
  EXPECT_FALSE(BashCommandIsReadOnly("ls"));
  EXPECT_FALSE(BashCommandIsReadOnly("[]"));
  EXPECT_TRUE(IsReadOnlyBashSubject("cat a | grep b"));
  EXPECT_FALSE(IsReadOnlyBashSubject("ls > x"));
}

}  // namespace
}  // namespace quillmar::permission
