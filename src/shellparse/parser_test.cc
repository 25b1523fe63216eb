#include "shellparse/parser.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include "shellparse/bash.h"

namespace quillmar::shellparse {
namespace {

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t k = 0; k < times; ++k) out += piece;
  return out;
}

TEST(ParserTest, StatementFlagsAndOffsets) {
  base::Result<File> file = Parse("a; ! b && c &\nd 2>/dev/null");
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  ASSERT_EQ(file->Stmts.size(), 3u);
  const Stmt& first = *file->Stmts[0];
  EXPECT_EQ(first.Terminator, 1u);
  EXPECT_EQ(first.End, 2u);
  const Stmt& second = *file->Stmts[1];
  EXPECT_TRUE(second.Background);
  EXPECT_EQ(second.Terminator, 12u);
  ASSERT_EQ(second.Cmd.Kind, CommandKind::kBinary);
  EXPECT_EQ(second.Cmd.Op, BinaryOp::kAnd);
  EXPECT_TRUE(second.Cmd.Left->Negated);
  const Stmt& third = *file->Stmts[2];
  ASSERT_EQ(third.Redirs.size(), 1u);
  const Redirect& redir = third.Redirs[0];
  EXPECT_EQ(redir.Op, RedirOp::kOut);
  ASSERT_TRUE(redir.Fd.has_value());
  EXPECT_EQ(redir.Fd->Text, "2");
  EXPECT_EQ(redir.Fd->Pos, 16u);
  EXPECT_EQ(redir.OpPos, 17u);
  EXPECT_EQ(redir.End, 27u);
  EXPECT_EQ(redir.Target.Pos(), 18u);
}

TEST(ParserTest, ErrorsNameLineAndColumn) {
  base::Result<File> file = Parse("echo ok\necho 'open");
  ASSERT_FALSE(file.has_value());
  const auto* err = base::As<SyntaxError>(file.error());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Line(), 2u);
  EXPECT_EQ(err->Column(), 6u);
  EXPECT_EQ(err->Offset(), 13u);
  EXPECT_EQ(file.error().Message(), "2:6: unexpected EOF while looking for matching `''");
}

TEST(ParserTest, BackquoteNodesKeepOriginalOffsets) {
  // Inside the backquotes "\\`" unescapes to one byte; positions still point
  // into the original text.
  const std::string text = "echo `ls \\`pwd\\``";
  base::Result<File> file = Parse(text);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  const WordPart& outer = file->Stmts[0]->Cmd.Args[1].Parts[0];
  ASSERT_EQ(outer.Kind, PartKind::kCmdSubst);
  EXPECT_TRUE(outer.Backquotes);
  const Command& ls = outer.Stmts[0]->Cmd;
  ASSERT_EQ(ls.Args.size(), 2u);
  EXPECT_EQ(ls.Args[0].Pos(), 6u);
  const WordPart& inner = ls.Args[1].Parts[0];
  ASSERT_EQ(inner.Kind, PartKind::kCmdSubst);
  EXPECT_EQ(inner.Pos, 10u);
  EXPECT_EQ(text.substr(inner.Stmts[0]->Cmd.Args[0].Pos(), 3), "pwd");
}

TEST(ParserTest, HeredocBodies) {
  base::Result<File> file = Parse("cat <<A <<'B'\n$(id) x\nA\n$(id) y\nB\necho done");
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  ASSERT_EQ(file->Stmts.size(), 2u);
  const auto& redirs = file->Stmts[0]->Redirs;
  ASSERT_EQ(redirs.size(), 2u);
  ASSERT_TRUE(redirs[0].Heredoc.has_value());
  ASSERT_FALSE(redirs[0].Heredoc->Parts.empty());
  EXPECT_EQ(redirs[0].Heredoc->Parts[0].Kind, PartKind::kCmdSubst);
  ASSERT_TRUE(redirs[1].Heredoc.has_value());
  ASSERT_EQ(redirs[1].Heredoc->Parts.size(), 1u);
  EXPECT_EQ(redirs[1].Heredoc->Parts[0].Text, "$(id) y\n");
  EXPECT_EQ(StaticWord(&file->Stmts[1]->Cmd.Args[1]), "done");
}

TEST(ParserTest, CompoundCommandsAreRecognised) {
  struct Case {
    const char* Line;
    CommandKind Kind;
  };
  const Case cases[] = {
      {"( a )", CommandKind::kSubshell},         {"{ a; }", CommandKind::kBlock},
      {"if a; then b; fi", CommandKind::kIf},     {"while a; do b; done", CommandKind::kWhile},
      {"until a; do b; done", CommandKind::kUntil}, {"for x in a; do b; done", CommandKind::kFor},
      {"select x in a; do b; done", CommandKind::kSelect},
      {"case x in a) b;; esac", CommandKind::kCase}, {"f() { a; }", CommandKind::kFunction},
      {"[[ -n x ]]", CommandKind::kTest},         {"(( x++ ))", CommandKind::kArith},
      {"declare -x A=1", CommandKind::kDeclare},  {"let x=1", CommandKind::kLet},
      {"time a", CommandKind::kTime},             {"coproc a", CommandKind::kCoproc},
      {"a | b", CommandKind::kBinary},            {"a", CommandKind::kSimple},
  };
  for (const Case& c : cases) {
    base::Result<File> file = Parse(c.Line);
    ASSERT_TRUE(file.has_value()) << c.Line;
    ASSERT_EQ(file->Stmts.size(), 1u) << c.Line;
    EXPECT_EQ(file->Stmts[0]->Cmd.Kind, c.Kind) << c.Line;
  }
}

TEST(ParserTest, WalkReachesEveryNestedCommand) {
  // Commands hidden in every kind of nesting are all visited.
  const char* text =
      "if a; then { b; }; fi; f() { c; }; x=$(d) echo ${y:-`e`} $((1+$(g))) <(h) "
      "@(i|$(j)) > \"$(k)\"; case $(l) in m) n;; esac; [[ $(o) ]]; cat <<E\n$(p)\nE\n";
  base::Result<File> file = Parse(text);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  std::string names;
  Walk(*file, [&](const Node& node) {
    if (auto* cmd = std::get_if<const Command*>(&node);
        cmd && (*cmd)->Kind == CommandKind::kSimple && !(*cmd)->Args.empty()) {
      names += StaticWord(&(*cmd)->Args[0]).value_or("?");
    }
    return WalkAction::kDescend;
  });
  EXPECT_EQ(names, "abcechodeghjklnocatp");
}

TEST(ParserTest, WalkSkipsAndStops) {
  base::Result<File> file = Parse("a $(b); c");
  ASSERT_TRUE(file.has_value());
  std::vector<std::string> seen;
  Walk(*file, [&](const Node& node) {
    if (auto* part = std::get_if<const WordPart*>(&node);
        part && (*part)->Kind == PartKind::kCmdSubst) {
      return WalkAction::kSkipChildren;
    }
    if (auto* cmd = std::get_if<const Command*>(&node)) {
      seen.push_back(StaticWord(&(*cmd)->Args[0]).value_or("?"));
      if (seen.back() == "c") return WalkAction::kStop;
    }
    return WalkAction::kDescend;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));
}

// Runs body on a thread with a small stack, so that recursion proportional
// to the input's length would overflow it.
void OnSmallStack(void (*body)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* fn) -> void* {
    reinterpret_cast<void (*)()>(fn)();
    return nullptr;
  }, reinterpret_cast<void*>(body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ParserTest, NestingIsBounded) {
  const size_t ok_depth = 30;
  EXPECT_TRUE(Parse(Repeat("$(", ok_depth) + "x" + Repeat(")", ok_depth)).has_value());
  for (std::string_view open : {"$(", "(", "{ ", "\"$(", "${x:-", "$((", "[[ ( "}) {
    std::string text = Repeat(open, 5000);
    base::Result<File> file = Parse(text);
    ASSERT_FALSE(file.has_value()) << open;
  }
  base::Result<File> deep = Parse(Repeat("$(", 1000) + "x" + Repeat(")", 1000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().Message().find("nesting too deep"), std::string::npos);
  EXPECT_FALSE(Parse(Repeat("! ", 100000) + "x").has_value());
  // The deepest nesting allowed fits in a small thread stack.
  OnSmallStack([] {
    for (std::string_view open : {"$(", "\"$(", "${x:-\"", "( ", "$(( (", "[[ ( "}) {
      std::string text = Repeat(open, kMaxNesting + 10);
      EXPECT_FALSE(Parse(text).has_value()) << open;
    }
  });
}

TEST(ParserTest, LongChainsNeitherRecurseNorFail) {
  OnSmallStack([] {
    const size_t count = 10000;
    std::string chain = Repeat("a && b | ", count) + "c";
    base::Result<File> file = Parse(chain);
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    size_t nodes = 0;
    Walk(*file, [&](const Node&) {
      ++nodes;
      return WalkAction::kDescend;
    });
    EXPECT_GT(nodes, 4 * count);
    std::optional<TopLevelSplit> split = SplitTopLevel(chain);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->Segments.size(), 2 * count + 1);
    EXPECT_TRUE(CanMaskEarlierFailure(chain).CanMask);
  });
}

TEST(BraceSplitTest, NestedAndSequenceForms) {
  base::Result<File> file = Parse("echo x{a,b{c,d}}y {1..3} {a{b,c} {} {x} \\{p,q} {$v,w}");
  ASSERT_TRUE(file.has_value());
  std::vector<Word>& args = file->Stmts[0]->Cmd.Args;
  for (Word& arg : args) SplitBraces(arg);
  const Word& nested = args[1];
  ASSERT_EQ(nested.Parts.size(), 3u);
  EXPECT_EQ(nested.Parts[0].Text, "x");
  const WordPart& brace = nested.Parts[1];
  ASSERT_EQ(brace.Kind, PartKind::kBraceExp);
  ASSERT_EQ(brace.Elems.size(), 2u);
  EXPECT_EQ(StaticWord(&brace.Elems[0]), "a");
  ASSERT_EQ(brace.Elems[1].Parts.size(), 2u);
  EXPECT_EQ(brace.Elems[1].Parts[1].Kind, PartKind::kBraceExp);
  EXPECT_EQ(nested.Parts[2].Text, "y");
  EXPECT_TRUE(args[2].Parts[0].Sequence);
  // "{a{b,c}": the first brace never closes; the second is a real one.
  ASSERT_EQ(args[3].Parts.size(), 2u);
  EXPECT_EQ(args[3].Parts[0].Text, "{a");
  EXPECT_EQ(StaticWord(&args[4]), "{}");
  EXPECT_EQ(StaticWord(&args[5]), "{x}");
  EXPECT_EQ(StaticWord(&args[6]), "{p,q}");
  ASSERT_EQ(args[7].Parts.size(), 1u);
  ASSERT_EQ(args[7].Parts[0].Kind, PartKind::kBraceExp);
  EXPECT_EQ(args[7].Parts[0].Elems[0].Parts[0].Kind, PartKind::kParamExp);
}

TEST(BraceSplitTest, DeepBracesStayWhole) {
  std::string word = Repeat("{", 200) + "r,$(id)" + Repeat(",x}", 200);
  base::Result<File> file = Parse("echo " + word);
  ASSERT_TRUE(file.has_value());
  Word& arg = file->Stmts[0]->Cmd.Args[1];
  SplitBraces(arg);
  EXPECT_FALSE(StaticWord(&arg).has_value());
  bool found_subst = false;
  Walk(arg, [&](const Node& node) {
    if (auto* part = std::get_if<const WordPart*>(&node)) {
      found_subst |= (*part)->Kind == PartKind::kCmdSubst;
    }
    return WalkAction::kDescend;
  });
  EXPECT_TRUE(found_subst);
}

}  // namespace
}  // namespace quillmar::shellparse
