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
  ASSERT_EQ(file->stmts.size(), 3u);
  const Stmt& first = *file->stmts[0];
  EXPECT_EQ(first.terminator, 1u);
  EXPECT_EQ(first.end, 2u);
  const Stmt& second = *file->stmts[1];
  EXPECT_TRUE(second.background);
  EXPECT_EQ(second.terminator, 12u);
  ASSERT_EQ(second.cmd.kind, CommandKind::kBinary);
  EXPECT_EQ(second.cmd.op, BinaryOp::kAnd);
  EXPECT_TRUE(second.cmd.left->negated);
  const Stmt& third = *file->stmts[2];
  ASSERT_EQ(third.redirs.size(), 1u);
  const Redirect& redir = third.redirs[0];
  EXPECT_EQ(redir.op, RedirOp::kOut);
  ASSERT_TRUE(redir.fd.has_value());
  EXPECT_EQ(redir.fd->text, "2");
  EXPECT_EQ(redir.fd->pos, 16u);
  EXPECT_EQ(redir.op_pos, 17u);
  EXPECT_EQ(redir.end, 27u);
  EXPECT_EQ(redir.target.Pos(), 18u);
}

TEST(ParserTest, ErrorsNameLineAndColumn) {
  base::Result<File> file = Parse("echo ok\necho 'open");
  ASSERT_FALSE(file.has_value());
  const auto* err = base::As<SyntaxError>(file.error());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->line(), 2u);
  EXPECT_EQ(err->column(), 6u);
  EXPECT_EQ(err->offset(), 13u);
  EXPECT_EQ(file.error().Message(), "2:6: unexpected EOF while looking for matching `''");
}

TEST(ParserTest, BackquoteNodesKeepOriginalOffsets) {
  // Inside the backquotes "\\`" unescapes to one byte; positions still point
  // into the original text.
  const std::string text = "echo `ls \\`pwd\\``";
  base::Result<File> file = Parse(text);
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  const WordPart& outer = file->stmts[0]->cmd.args[1].parts[0];
  ASSERT_EQ(outer.kind, PartKind::kCmdSubst);
  EXPECT_TRUE(outer.backquotes);
  const Command& ls = outer.stmts[0]->cmd;
  ASSERT_EQ(ls.args.size(), 2u);
  EXPECT_EQ(ls.args[0].Pos(), 6u);
  const WordPart& inner = ls.args[1].parts[0];
  ASSERT_EQ(inner.kind, PartKind::kCmdSubst);
  EXPECT_EQ(inner.pos, 10u);
  EXPECT_EQ(text.substr(inner.stmts[0]->cmd.args[0].Pos(), 3), "pwd");
}

TEST(ParserTest, HeredocBodies) {
  base::Result<File> file = Parse("cat <<A <<'B'\n$(id) x\nA\n$(id) y\nB\necho done");
  ASSERT_TRUE(file.has_value()) << file.error().Message();
  ASSERT_EQ(file->stmts.size(), 2u);
  const auto& redirs = file->stmts[0]->redirs;
  ASSERT_EQ(redirs.size(), 2u);
  ASSERT_TRUE(redirs[0].heredoc.has_value());
  ASSERT_FALSE(redirs[0].heredoc->parts.empty());
  EXPECT_EQ(redirs[0].heredoc->parts[0].kind, PartKind::kCmdSubst);
  ASSERT_TRUE(redirs[1].heredoc.has_value());
  ASSERT_EQ(redirs[1].heredoc->parts.size(), 1u);
  EXPECT_EQ(redirs[1].heredoc->parts[0].text, "$(id) y\n");
  EXPECT_EQ(StaticWord(&file->stmts[1]->cmd.args[1]), "done");
}

TEST(ParserTest, CompoundCommandsAreRecognised) {
  struct Case {
    const char* line;
    CommandKind kind;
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
    base::Result<File> file = Parse(c.line);
    ASSERT_TRUE(file.has_value()) << c.line;
    ASSERT_EQ(file->stmts.size(), 1u) << c.line;
    EXPECT_EQ(file->stmts[0]->cmd.kind, c.kind) << c.line;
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
        cmd && (*cmd)->kind == CommandKind::kSimple && !(*cmd)->args.empty()) {
      names += StaticWord(&(*cmd)->args[0]).value_or("?");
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
        part && (*part)->kind == PartKind::kCmdSubst) {
      return WalkAction::kSkipChildren;
    }
    if (auto* cmd = std::get_if<const Command*>(&node)) {
      seen.push_back(StaticWord(&(*cmd)->args[0]).value_or("?"));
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
    EXPECT_EQ(split->segments.size(), 2 * count + 1);
    EXPECT_TRUE(CanMaskEarlierFailure(chain).can_mask);
  });
}

TEST(BraceSplitTest, NestedAndSequenceForms) {
  base::Result<File> file = Parse("echo x{a,b{c,d}}y {1..3} {a{b,c} {} {x} \\{p,q} {$v,w}");
  ASSERT_TRUE(file.has_value());
  std::vector<Word>& args = file->stmts[0]->cmd.args;
  for (Word& arg : args) SplitBraces(arg);
  const Word& nested = args[1];
  ASSERT_EQ(nested.parts.size(), 3u);
  EXPECT_EQ(nested.parts[0].text, "x");
  const WordPart& brace = nested.parts[1];
  ASSERT_EQ(brace.kind, PartKind::kBraceExp);
  ASSERT_EQ(brace.elems.size(), 2u);
  EXPECT_EQ(StaticWord(&brace.elems[0]), "a");
  ASSERT_EQ(brace.elems[1].parts.size(), 2u);
  EXPECT_EQ(brace.elems[1].parts[1].kind, PartKind::kBraceExp);
  EXPECT_EQ(nested.parts[2].text, "y");
  EXPECT_TRUE(args[2].parts[0].sequence);
  // "{a{b,c}": the first brace never closes; the second is a real one.
  ASSERT_EQ(args[3].parts.size(), 2u);
  EXPECT_EQ(args[3].parts[0].text, "{a");
  EXPECT_EQ(StaticWord(&args[4]), "{}");
  EXPECT_EQ(StaticWord(&args[5]), "{x}");
  EXPECT_EQ(StaticWord(&args[6]), "{p,q}");
  ASSERT_EQ(args[7].parts.size(), 1u);
  ASSERT_EQ(args[7].parts[0].kind, PartKind::kBraceExp);
  EXPECT_EQ(args[7].parts[0].elems[0].parts[0].kind, PartKind::kParamExp);
}

TEST(BraceSplitTest, DeepBracesStayWhole) {
  std::string word = Repeat("{", 200) + "r,$(id)" + Repeat(",x}", 200);
  base::Result<File> file = Parse("echo " + word);
  ASSERT_TRUE(file.has_value());
  Word& arg = file->stmts[0]->cmd.args[1];
  SplitBraces(arg);
  EXPECT_FALSE(StaticWord(&arg).has_value());
  bool found_subst = false;
  Walk(arg, [&](const Node& node) {
    if (auto* part = std::get_if<const WordPart*>(&node)) {
      found_subst |= (*part)->kind == PartKind::kCmdSubst;
    }
    return WalkAction::kDescend;
  });
  EXPECT_TRUE(found_subst);
}

}  // namespace
}  // namespace quillmar::shellparse
