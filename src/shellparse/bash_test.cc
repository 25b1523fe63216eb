#include "shellparse/bash.h"

#include <gtest/gtest.h>

#include "shellparse/parser.h"

namespace quillmar::shellparse {
namespace {

using Strings = std::vector<std::string>;

TEST(StaticFieldsTest, Table) {
  struct Case {
    const char* Line;
    Strings Fields;
    const char* Reason;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"  \t\n", {}, ""},
      {"echo 'a b' e\\ f", {"echo", "a b", "e f"}, ""},
      {"ls | wc", {}, "shell control syntax"},
      {"FOO=1 ls", {}, "shell control syntax"},
      {"ls > out", {}, "shell control syntax"},
      {"( ls )", {}, "shell control syntax"},
      {"ls; pwd", {}, "shell control syntax"},
      {"! ls", {}, "shell control syntax"},
      {"ls &", {}, "shell control syntax"},
      {"# only a comment", {}, "shell control syntax"},
      {"echo $HOME", {}, "shell expansion"},
      {"echo $((1+2))", {}, "shell expansion"},
      {"echo $(date)", {}, "shell expansion"},
      {"echo \"$HOME\"", {}, "shell expansion"},
      {"cat <<EOF\nx\nEOF", {}, "here document"},
      {"echo {a,b}", {"echo", "{a,b}"}, ""},
      {"echo \"\" x", {"echo", "", "x"}, ""},
      {"ls -la # comment", {"ls", "-la"}, ""},
  };
  for (const Case& c : cases) {
    StaticFieldsResult result = StaticFields(c.Line);
    EXPECT_EQ(result.Fields, c.Fields) << c.Line;
    EXPECT_EQ(result.Reason, c.Reason) << c.Line;
  }
}

TEST(StaticFieldsTest, ParseErrorCarriesParserMessage) {
  StaticFieldsResult result = StaticFields("echo 'open");
  EXPECT_TRUE(result.Fields.empty());
  EXPECT_EQ(result.Reason, "1:6: unexpected EOF while looking for matching `''");
  EXPECT_TRUE(ContainsShellSyntax("echo 'open"));
  EXPECT_TRUE(ContainsShellSyntax("ls | wc"));
  EXPECT_FALSE(ContainsShellSyntax("git status"));
  EXPECT_FALSE(ContainsShellSyntax("   "));
}

TEST(ParseStaticCommandTest, AssignmentsAndStderr) {
  base::Result<StaticCommand> both = ParseStaticCommand("FOO=1 BAR=x go test 2>&1", true, true);
  ASSERT_TRUE(both.has_value()) << both.error().Message();
  EXPECT_EQ(both->Fields, (Strings{"go", "test"}));
  EXPECT_EQ(both->Assignments, (Strings{"FOO=1", "BAR=x"}));
  EXPECT_TRUE(both->StderrToStdout);

  base::Result<StaticCommand> empty_value = ParseStaticCommand("A= B='' cmd", true, false);
  ASSERT_TRUE(empty_value.has_value());
  EXPECT_EQ(empty_value->Assignments, (Strings{"A=", "B="}));

  base::Result<StaticCommand> only_stderr = ParseStaticCommand("2>&1", false, true);
  ASSERT_TRUE(only_stderr.has_value());
  EXPECT_TRUE(only_stderr->Fields.empty());
  EXPECT_TRUE(only_stderr->StderrToStdout);

  struct Reject {
    const char* Line;
    bool Assignments;
    bool StderrToStdout;
    StaticRejectReason Reason;
    const char* Error;
  };
  const Reject rejects[] = {
      {"FOO=1 BAR=x go test 2>&1", true, false, kRejectRedirection, "shell redirection"},
      {"FOO=1", true, false, kRejectAssignment, "shell assignment without command"},
      {"X+=1 cmd", true, false, kRejectAssignment, "shell assignment"},
      {"a[0]=1 cmd", true, false, kRejectAssignment, "shell assignment"},
      {"a=(1 2) cmd", true, false, kRejectAssignment, "shell assignment"},
      {"X=$HOME cmd", true, false, kRejectExpansion, "shell expansion"},
      {"X=1 cmd", false, false, kRejectAssignment, "shell assignment"},
      {"ls 2>&1 >/dev/null", true, true, kRejectRedirection, "shell redirection"},
      {"ls >/dev/null", true, true, kRejectRedirection, "shell redirection"},
      {"ls 1>&2", true, true, kRejectRedirection, "shell redirection"},
      {"cat <<EOF\nEOF", true, true, kRejectHereDocument, "here document"},
      {"a && b", true, true, kRejectControlSyntax, "shell control syntax"},
  };
  for (const Reject& r : rejects) {
    base::Result<StaticCommand> result =
        ParseStaticCommand(r.Line, r.Assignments, r.StderrToStdout);
    ASSERT_FALSE(result.has_value()) << r.Line;
    const auto* err = base::As<StaticRejectError>(result.error());
    ASSERT_NE(err, nullptr) << r.Line;
    EXPECT_EQ(err->Reason(), r.Reason) << r.Line;
    EXPECT_EQ(err->Message(), r.Error) << r.Line;
  }
}

std::string StaticOf(std::string_view text) {
  base::Result<File> file = ParseBash(text);
  if (!file || file->Stmts.size() != 1) return "<parse>";
  const Command& cmd = file->Stmts[0]->Cmd;
  if (cmd.Args.size() < 2) return "<args>";
  std::optional<std::string> value = StaticWord(&cmd.Args[1]);
  return value ? *value : "<dynamic>";
}

TEST(StaticWordTest, QuotingAndEscapes) {
  struct Case {
    const char* Line;
    const char* Value;
  };
  const Case cases[] = {
      {"echo \"a\\b\"", "a\\b"},
      {"echo \"a\\$b\"", "a$b"},
      {"echo a\\\nb", "ab"},
      {"echo \"a\\\nb\"", "ab"},
      {"echo a\\", "a\\"},
      {"echo 'a\\nb'", "a\\nb"},
      {"echo \\r\\m", "rm"},
      {"echo r''m", "rm"},
      {"echo $\"a\\$b\"", "a$b"},
      // $'...' is decoded as bash decodes it, since that is what runs.
      {"echo $'a\\nb'", "a\nb"},
      {"echo $'\\x72m'", "rm"},
      {"echo $'\\162m'", "rm"},
      {"echo $'a\\0b'", "a"},
      {"echo $x", "<dynamic>"},
      {"echo a$(b)", "<dynamic>"},
      {"echo \"$x\"", "<dynamic>"},
      {"echo @(a)", "<dynamic>"},
  };
  for (const Case& c : cases) EXPECT_EQ(StaticOf(c.Line), c.Value) << c.Line;
  EXPECT_FALSE(StaticWord(nullptr).has_value());
  Word empty;
  EXPECT_EQ(StaticWord(&empty), "");
}

TEST(ApprovalFeaturesTest, Table) {
  struct Case {
    const char* Line;
    bool Ok;
    Strings Prefix;
    bool DynamicName, Nested, Expansion, Assignment, Redirection;
  };
  const Case cases[] = {
      {"git log --oneline", true, {"git", "log", "--oneline"}, false, false, false, false, false},
      {"$CMD arg", true, {}, true, false, true, false, false},
      {"echo $(date)", true, {"echo"}, false, true, true, false, false},
      {"echo `date`", true, {"echo"}, false, true, true, false, false},
      {"cat <(ls)", true, {"cat"}, false, true, true, false, false},
      {"echo {a,b}", true, {"echo"}, false, false, true, false, false},
      {"echo {1..3} x", true, {"echo"}, false, false, true, false, false},
      {"echo \\{a,b}", true, {"echo", "{a,b}"}, false, false, false, false, false},
      {"echo '{a,b}'", true, {"echo", "{a,b}"}, false, false, false, false, false},
      {"echo {a}", true, {"echo", "{a}"}, false, false, false, false, false},
      {"{r,x}m -rf /", true, {}, true, false, true, false, false},
      {"FOO=1 ls > x", true, {"ls"}, false, false, false, true, true},
      {"ls ${x:-$(rm -rf /)}", true, {"ls"}, false, true, true, false, false},
      {"ls $((1+2))", true, {"ls"}, false, false, true, false, false},
      {"ls *.@(c|h)", true, {"ls"}, false, false, true, false, false},
      {"X=$(id) ls", true, {"ls"}, false, true, false, true, false},
      {"ls && pwd", false, {}, false, false, false, false, false},
      {"ls &", false, {}, false, false, false, false, false},
      {"! ls", false, {}, false, false, false, false, false},
      {"( ls )", false, {}, false, false, false, false, false},
      {"echo 'open", false, {}, false, false, false, false, false},
      {"", false, {}, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    std::optional<ApprovalFeatures> f = AnalyzeApprovalFeatures(c.Line);
    ASSERT_EQ(f.has_value(), c.Ok) << c.Line;
    if (!f) continue;
    EXPECT_EQ(f->CommandPrefix, c.Prefix) << c.Line;
    EXPECT_EQ(f->DynamicCommandName, c.DynamicName) << c.Line;
    EXPECT_EQ(f->NestedExecution, c.Nested) << c.Line;
    EXPECT_EQ(f->Expansion, c.Expansion) << c.Line;
    EXPECT_EQ(f->Assignment, c.Assignment) << c.Line;
    EXPECT_EQ(f->Redirection, c.Redirection) << c.Line;
  }
}

TEST(ContainsUnquotedGlobTest, Table) {
  struct Case {
    const char* Line;
    bool Glob;
  };
  const Case cases[] = {
      {"ls a?.go", true},       {"ls [ab].go", true},     {"ls *.go", true},
      {"echo $(ls a?.txt)", true}, {"ls > *.log", true}, {"X=a* ls", true},
      {"ls 'a?.go'", false},    {"ls \"a*\"", false},     {"ls a\\?.go", false},
      {"ls -la", false},        {"echo 'open", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsUnquotedGlob(c.Line), c.Glob) << c.Line;
}

TEST(CanMaskEarlierFailureTest, Table) {
  struct Case {
    const char* Line;
    bool CanMask;
    bool Sure;
  };
  const Case cases[] = {
      {"", false, true},          {"a && b", false, true},     {"a | b", true, true},
      {"a || b", true, true},     {"a; b", true, true},        {"a &", true, true},
      {"a && b || c", true, true}, {"a && b | c", true, true}, {"a && b && c", false, true},
      {"! a", false, false},      {"( a )", false, false},     {"a && ( b )", false, false},
      {"cat <<E\nx\nE", false, false}, {"echo 'open", false, false}, {"ls > x", false, true},
      {"# comment", false, true},
  };
  for (const Case& c : cases) {
    MaskAnswer answer = CanMaskEarlierFailure(c.Line);
    EXPECT_EQ(answer.CanMask, c.CanMask) << c.Line;
    EXPECT_EQ(answer.Sure, c.Sure) << c.Line;
  }
}

TEST(SplitTopLevelTest, Table) {
  struct Case {
    const char* Line;
    bool Ok;
    Strings Segments;
    bool Multiple;
  };
  const Case cases[] = {
      {"a && b | c; d", true, {"a", "b", "c", "d"}, true},
      {"ls", true, {"ls"}, false},
      {"ls &", true, {"ls"}, true},
      {"ls;", true, {"ls"}, false},
      {"a && b > out", true, {"a", "b > out"}, true},
      {"ls 2>/dev/null | wc -l", true, {"ls 2>/dev/null", "wc -l"}, true},
      {"a\nb # note", true, {"a", "b"}, true},
      {"   ", true, {}, false},
      {"{ a; } > out", false, {}, false},
      {"(a)", false, {}, false},
      {"! a", false, {}, false},
      {"a && ! b", false, {}, false},
      {"a && b &", false, {}, false},
      {"cat <<E\nx\nE", false, {}, false},
      {"echo 'open", false, {}, false},
  };
  for (const Case& c : cases) {
    std::optional<TopLevelSplit> split = SplitTopLevel(c.Line);
    ASSERT_EQ(split.has_value(), c.Ok) << c.Line;
    if (!split) continue;
    EXPECT_EQ(split->Segments, c.Segments) << c.Line;
    EXPECT_EQ(split->Multiple, c.Multiple) << c.Line;
  }
}

TEST(HereDocTest, HereStringIsNotOne) {
  base::Result<File> here_string = ParseBash("cat <<< x");
  ASSERT_TRUE(here_string.has_value());
  EXPECT_FALSE(HasHereDoc(&*here_string));
  base::Result<File> nested = ParseBash("echo $(cat <<E\nbody\nE\n)");
  ASSERT_TRUE(nested.has_value());
  EXPECT_TRUE(HasHereDoc(&*nested));
  EXPECT_FALSE(HasHereDoc(nullptr));
}

TEST(WordsTest, AssignmentAndBase) {
  for (const char* yes : {"A_1=x", "A=", "_x=1", "a=b=c"}) EXPECT_TRUE(IsAssignment(yes)) << yes;
  for (const char* no : {"1A=x", "=x", "A", "A-B=x", ""}) EXPECT_FALSE(IsAssignment(no)) << no;
  EXPECT_EQ(WordBase("/usr/bin/git"), "git");
  EXPECT_EQ(WordBase("C:\\tools\\git"), "C:\\tools\\git");
  EXPECT_EQ(WordBase("git"), "git");
  EXPECT_EQ(WordBase("dir/"), "");
}

// The shared parses a thread keeps answer as a fresh parse does, also once
// older ones have made way for newer.
TEST(ParseBashSharedTest, AnswersAsAFreshParse) {
  std::vector<std::string> lines;
  for (int k = 0; k < 20; ++k) lines.push_back("echo " + std::to_string(k) + " | wc -l");
  lines.push_back("echo 'open");
  lines.push_back("a; b; c");
  for (int round = 0; round < 3; ++round) {
    for (const std::string& line : lines) {
      base::Result<File> fresh = ParseBash(line);
      base::Result<std::shared_ptr<const File>> shared = ParseBashShared(line);
      ASSERT_EQ(fresh.has_value(), shared.has_value()) << line;
      if (!fresh) continue;
      ASSERT_EQ((*shared)->Stmts.size(), fresh->Stmts.size()) << line;
      EXPECT_EQ((*shared)->Stmts.back()->End, fresh->Stmts.back()->End) << line;
      EXPECT_EQ(SplitTopLevel(line)->Segments.size(), line == "a; b; c" ? 3u : 2u) << line;
    }
  }
}

}  // namespace
}  // namespace quillmar::shellparse
