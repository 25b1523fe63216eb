// The parser's [[ ]] conditions: unary and binary tests joined by !, &&, ||
// and parentheses, with the right side of =~ read as a regular expression.
#include <fmt/format.h>

#include "shellparse/parser_internal.h"

namespace quillmar::shellparse::detail {
namespace {

constexpr std::string_view kUnaryTests[] = {"-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-k",
                                            "-p", "-r", "-s", "-t", "-u", "-w", "-x", "-O", "-G",
                                            "-L", "-S", "-N", "-n", "-z", "-o", "-v", "-R"};
constexpr std::string_view kBinaryTests[] = {"==",  "=",   "!=",  "=~",  "-eq", "-ne", "-lt",
                                             "-le", "-gt", "-ge", "-nt", "-ot", "-ef"};

}  // namespace

bool Parser::ParseTest(Stmt& stmt, size_t keyword_end) {
  stmt.Cmd.Kind = CommandKind::kTest;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  i_ = keyword_end;
  if (!CondOr(stmt.Cmd)) return false;
  SkipBlanks();
  if (MatchKeyword("]]")) return true;
  if (SkipCont(i_) >= limit_) return Fail(i_, "unexpected EOF while looking for `]]'");
  return Fail(i_, "syntax error in conditional expression");
}

CondTok Parser::PeekCond() const {
  size_t j = SkipCont(i_);
  if (j >= limit_) return CondTok::kEof;
  char c = src_[j];
  if (c == '\n') return CondTok::kNewline;
  if (OpEnd(j, "&&") != kNoPos) return CondTok::kAnd;
  if (OpEnd(j, "||") != kNoPos) return CondTok::kOr;
  if (c == '(') return CondTok::kLParen;
  if (c == ')') return CondTok::kRParen;
  if (c == '<' || c == '>') {
    char next = At(j + 1);
    if (next == '(') return CondTok::kWord;
    if (next == '<' || next == '>' || next == '&' || next == '|') return CondTok::kBad;
    return c == '<' ? CondTok::kLess : CondTok::kGreater;
  }
  if (c == ';' || c == '&' || c == '|') return CondTok::kBad;
  auto word = PlainWordAt(j, nullptr);
  if (word && *word == "]]") return CondTok::kEnd;
  if (word && *word == "!") return CondTok::kNot;
  return CondTok::kWord;
}

bool Parser::CondOr(Command& cmd) {
  if (!CondAnd(cmd)) return false;
  for (;;) {
    SkipBlanks();
    if (!MatchOp("||")) return true;
    if (!CondAnd(cmd)) return false;
  }
}

bool Parser::CondAnd(Command& cmd) {
  if (!CondTerm(cmd)) return false;
  for (;;) {
    SkipBlanks();
    if (!MatchOp("&&")) return true;
    if (!CondTerm(cmd)) return false;
  }
}

bool Parser::CondWord(Command& cmd, WordMode mode) {
  Word word;
  if (!ParseWord(word, mode)) return false;
  if (word.Parts.empty()) return Unexpected(i_);
  cmd.Items.emplace_back(std::move(word));
  return true;
}

bool Parser::CondAfterTest() {
  SkipBlanks();
  CondTok tok = PeekCond();
  if (tok == CondTok::kEnd || tok == CondTok::kAnd || tok == CondTok::kOr ||
      tok == CondTok::kRParen) {
    return true;
  }
  if (tok == CondTok::kEof) return Fail(i_, "unexpected EOF while looking for `]]'");
  return Fail(i_, "syntax error in conditional expression");
}

bool Parser::CondTerm(Command& cmd) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  for (;;) {
    SkipBlanks();
    if (At(i_) != '\n') break;
    ++i_;
    ReadHeredocs();
  }
  CondTok tok = PeekCond();
  switch (tok) {
    case CondTok::kEnd:
      return true;
    case CondTok::kEof:
      return Fail(i_, "unexpected EOF while looking for `]]'");
    case CondTok::kNot:
      MatchOp("!");
      return CondTerm(cmd);
    case CondTok::kLParen:
      MatchOp("(");
      if (!CondOr(cmd)) return false;
      SkipBlanks();
      if (!MatchOp(")")) return Fail(i_, "expected `)'");
      return true;
    case CondTok::kWord:
      break;
    default:
      return Fail(i_, fmt::format("unexpected token `{}' in conditional command", TokenAt(i_)));
  }
  size_t end = 0;
  auto first = PlainWordAt(SkipCont(i_), &end);
  if (first && OneOf(*first, kUnaryTests)) {
    i_ = end;
    SkipBlanks();
    CondTok arg = PeekCond();
    if (arg != CondTok::kWord && arg != CondTok::kNot) {
      return Fail(
          i_, fmt::format("unexpected argument `{}' to conditional unary operator", TokenAt(i_)));
    }
    if (!CondWord(cmd, WordMode::kNormal)) return false;
    return CondAfterTest();
  }
  if (!CondWord(cmd, WordMode::kNormal)) return false;
  SkipBlanks();
  CondTok next = PeekCond();
  if (next == CondTok::kEnd || next == CondTok::kAnd || next == CondTok::kOr ||
      next == CondTok::kRParen) {
    return true;
  }
  WordMode mode = WordMode::kNormal;
  if (next == CondTok::kLess || next == CondTok::kGreater) {
    i_ = SkipCont(i_) + 1;
  } else if (next == CondTok::kWord || next == CondTok::kNot) {
    auto op = PlainWordAt(SkipCont(i_), &end);
    if (!op || !OneOf(*op, kBinaryTests)) {
      return Fail(i_, "conditional binary operator expected");
    }
    if (*op == "=~") mode = WordMode::kRegex;
    i_ = end;
  } else if (next == CondTok::kEof) {
    return Fail(i_, "unexpected EOF while looking for `]]'");
  } else {
    return Fail(i_, fmt::format("unexpected token `{}', conditional binary operator expected",
                                TokenAt(i_)));
  }
  SkipBlanks();
  CondTok arg = PeekCond();
  if (arg != CondTok::kWord && arg != CondTok::kNot &&
      !(mode == WordMode::kRegex && arg == CondTok::kLParen)) {
    return Fail(i_, "unexpected argument to conditional binary operator");
  }
  if (!CondWord(cmd, mode)) return false;
  return CondAfterTest();
}

}  // namespace quillmar::shellparse::detail
