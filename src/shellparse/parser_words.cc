// The parser's words: literal text, single, double and ANSI-C quotes,
// parameter, arithmetic and command expansions, process substitutions,
// extended globs and backquotes.
#include "shellparse/parser_internal.h"

namespace quillmar::shellparse::detail {
namespace {

bool IsSpecialParam(char c) {
  return c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' || c == '!' ||
         base::IsAsciiDigit(c);
}

}  // namespace

void Parser::AddLiteral(std::vector<WordPart>& parts, size_t start, size_t end) {
  if (start >= end) return;
  if (!parts.empty() && parts.back().Kind == PartKind::kLiteral && parts.back().End == Off(start)) {
    parts.back().Text.append(src_.substr(start, end - start));
    parts.back().End = Off(end);
    return;
  }
  WordPart part;
  part.Kind = PartKind::kLiteral;
  part.Pos = Off(start);
  part.End = Off(end);
  part.Text = std::string(src_.substr(start, end - start));
  parts.push_back(std::move(part));
}

void Parser::FlushLiteral(std::vector<WordPart>& parts, size_t& lit) {
  if (lit == kNoPos) return;
  AddLiteral(parts, lit, i_);
  lit = kNoPos;
}

bool Parser::ParseNestedWordStep(std::vector<WordPart>& parts, size_t& lit) {
  switch (src_[i_]) {
    case '\\':
      if (lit == kNoPos) lit = i_;
      i_ = std::min(i_ + 2, limit_);
      return true;
    case '\'':
      FlushLiteral(parts, lit);
      return ParseSingleQuoted(parts);
    case '"':
      FlushLiteral(parts, lit);
      return ParseDoubleQuoted(parts, /*dollar=*/false);
    case '$':
      FlushLiteral(parts, lit);
      return ParseDollar(parts, /*in_dquote=*/false);
    case '`':
      FlushLiteral(parts, lit);
      return ParseBackquote(parts, /*in_dquote=*/false);
    default:
      if (lit == kNoPos) lit = i_;
      ++i_;
      return true;
  }
}

bool Parser::ParseWord(Word& word, WordMode mode) {
  size_t lit = kNoPos;
  int parens = 0;
  while (i_ < limit_) {
    char c = src_[i_];
    bool special = true;
    bool ok = true;
    if (c == '\\') {
      if (lit == kNoPos) lit = i_;
      i_ = std::min(i_ + 2, limit_);
      continue;
    } else if (c == '\'') {
      FlushLiteral(word.Parts, lit);
      ok = ParseSingleQuoted(word.Parts);
    } else if (c == '"') {
      FlushLiteral(word.Parts, lit);
      ok = ParseDoubleQuoted(word.Parts, /*dollar=*/false);
    } else if (c == '`') {
      FlushLiteral(word.Parts, lit);
      ok = ParseBackquote(word.Parts, /*in_dquote=*/false);
    } else if (c == '$') {
      FlushLiteral(word.Parts, lit);
      ok = ParseDollar(word.Parts, /*in_dquote=*/false);
    } else if (StartsProcSubst(i_)) {
      FlushLiteral(word.Parts, lit);
      ok = ParseProcSubst(word.Parts);
    } else if (mode == WordMode::kNormal && IsExtGlobChar(c) && At(i_ + 1) == '(') {
      FlushLiteral(word.Parts, lit);
      ok = ParseExtGlob(word.Parts);
    } else {
      special = false;
    }
    if (special) {
      if (!ok) return false;
      continue;
    }
    if (mode == WordMode::kRegex) {
      // A regular expression keeps parentheses and bars; blanks end it only
      // outside parentheses.
      if (c == '(') {
        ++parens;
      } else if (c == ')') {
        if (parens == 0) break;
        --parens;
      } else if (parens == 0 && c != '|' && IsMeta(c)) {
        break;
      }
    } else if (IsMeta(c)) {
      break;
    }
    if (lit == kNoPos) lit = i_;
    ++i_;
  }
  FlushLiteral(word.Parts, lit);
  return true;
}

bool Parser::ParseSingleQuoted(std::vector<WordPart>& parts) {
  size_t start = i_;
  size_t close = src_.find('\'', i_ + 1);
  if (close == std::string_view::npos || close >= limit_) return MissingClose(start, "'");
  WordPart part;
  part.Kind = PartKind::kSingleQuoted;
  part.Pos = Off(start);
  part.End = Off(close + 1);
  part.Text = std::string(src_.substr(start + 1, close - start - 1));
  parts.push_back(std::move(part));
  i_ = close + 1;
  return true;
}

bool Parser::ParseAnsiC(std::vector<WordPart>& parts) {
  size_t start = i_;
  size_t j = i_ + 2;
  while (j < limit_ && src_[j] != '\'') j += src_[j] == '\\' ? 2 : 1;
  if (j >= limit_) return MissingClose(start, "'");
  WordPart part;
  part.Kind = PartKind::kSingleQuoted;
  part.Dollar = true;
  part.Pos = Off(start);
  part.End = Off(j + 1);
  part.Text = std::string(src_.substr(start + 2, j - start - 2));
  parts.push_back(std::move(part));
  i_ = j + 1;
  return true;
}

bool Parser::ParseDoubleQuoted(std::vector<WordPart>& parts, bool dollar) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  size_t start = i_;
  i_ += dollar ? 2 : 1;
  WordPart part;
  part.Kind = PartKind::kDoubleQuoted;
  part.Dollar = dollar;
  part.Pos = Off(start);
  size_t lit = kNoPos;
  for (;;) {
    if (i_ >= limit_) return MissingClose(start, "\"");
    char c = src_[i_];
    if (c == '"') {
      FlushLiteral(part.Parts, lit);
      ++i_;
      break;
    }
    if (c == '\\') {
      if (lit == kNoPos) lit = i_;
      i_ = std::min(i_ + 2, limit_);
      continue;
    }
    if (c == '$' && At(i_ + 1) != '"' && At(i_ + 1) != '\'') {
      FlushLiteral(part.Parts, lit);
      if (!ParseDollar(part.Parts, /*in_dquote=*/true)) return false;
      continue;
    }
    if (c == '`') {
      FlushLiteral(part.Parts, lit);
      if (!ParseBackquote(part.Parts, /*in_dquote=*/true)) return false;
      continue;
    }
    if (lit == kNoPos) lit = i_;
    ++i_;
  }
  part.End = Off(i_);
  parts.push_back(std::move(part));
  return true;
}

bool Parser::ParseDollar(std::vector<WordPart>& parts, bool in_dquote) {
  size_t start = i_;
  char next = At(i_ + 1);
  if (i_ + 1 >= limit_) {
    AddLiteral(parts, start, ++i_);
    return true;
  }
  switch (next) {
    case '\'':
      if (in_dquote) break;
      return ParseAnsiC(parts);
    case '"':
      if (in_dquote) break;
      return ParseDoubleQuoted(parts, /*dollar=*/true);
    case '(':
      if (At(i_ + 2) == '(' && ArithCloses(i_ + 3)) return ParseArithExp(parts, ')');
      return ParseCmdSubst(parts);
    case '{':
      return ParseParamBraces(parts);
    case '[':
      return ParseArithExp(parts, ']');
    default:
      if (IsNameStart(next)) {
        size_t k = i_ + 1;
        while (IsNameChar(At(k))) ++k;
        AddParam(parts, start, k);
        return true;
      }
      if (IsSpecialParam(next)) {
        AddParam(parts, start, i_ + 2);
        return true;
      }
      break;
  }
  AddLiteral(parts, start, ++i_);
  return true;
}

void Parser::AddParam(std::vector<WordPart>& parts, size_t start, size_t end) {
  WordPart part;
  part.Kind = PartKind::kParamExp;
  part.Pos = Off(start);
  part.End = Off(end);
  part.Text = std::string(src_.substr(start, end - start));
  parts.push_back(std::move(part));
  i_ = end;
}

size_t Parser::MatchingClose(size_t j, char open, char close) const {
  int depth = 0;
  while (j < limit_) {
    char c = src_[j];
    if (c == '\\') {
      j += 2;
      continue;
    }
    if (c == '\'' || c == '"') {
      size_t quote_end = SkipQuoted(j);
      if (quote_end == kNoPos) return kNoPos;
      j = quote_end + 1;
      continue;
    }
    if (c == open) {
      ++depth;
    } else if (c == close) {
      if (depth == 0) return j;
      --depth;
    }
    ++j;
  }
  return kNoPos;
}

bool Parser::ArithCloses(size_t j) const {
  size_t close = MatchingClose(j, '(', ')');
  return close != kNoPos && OpEnd(close + 1, ")") != kNoPos;
}

bool Parser::ParseArith(Word& expr, char close, size_t start) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  char open = close == ')' ? '(' : '[';
  int depth = 0;
  size_t lit = kNoPos;
  for (;;) {
    if (i_ >= limit_) return MissingClose(start, close == ')' ? ")" : "]");
    char c = src_[i_];
    if (c == close && depth == 0) {
      FlushLiteral(expr.Parts, lit);
      if (close == ']') {
        ++i_;
        return true;
      }
      size_t end = OpEnd(i_ + 1, ")");
      if (end == kNoPos) return Unexpected(i_ + 1);
      i_ = end;
      return true;
    }
    if (c == open) ++depth;
    if (c == close) --depth;
    if (!ParseNestedWordStep(expr.Parts, lit)) return false;
  }
}

bool Parser::ParseArithExp(std::vector<WordPart>& parts, char close) {
  // "$((" and "))", or "$[" and "]".
  const size_t open_size = close == ')' ? 3 : 2;
  const size_t close_size = close == ')' ? 2 : 1;
  size_t start = i_;
  i_ += open_size;
  Word expr;
  if (!ParseArith(expr, close, start)) return false;
  WordPart part;
  part.Kind = PartKind::kArithExp;
  part.Pos = Off(start);
  part.End = Off(i_);
  part.Text = std::string(src_.substr(start + open_size, i_ - start - open_size - close_size));
  part.Parts = std::move(expr.Parts);
  parts.push_back(std::move(part));
  return true;
}

bool Parser::ParseCmdSubst(std::vector<WordPart>& parts) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  size_t start = i_;
  i_ += 2;
  WordPart part;
  part.Kind = PartKind::kCmdSubst;
  part.Pos = Off(start);
  if (!ParseList(part.Stmts, Stops{.Paren = true})) return false;
  size_t j = SkipCont(i_);
  if (j >= limit_) return MissingClose(start, ")");
  if (src_[j] != ')') return Unexpected(j);
  i_ = j + 1;
  part.End = Off(i_);
  parts.push_back(std::move(part));
  return true;
}

bool Parser::ParseProcSubst(std::vector<WordPart>& parts) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  size_t start = i_;
  WordPart part;
  part.Kind = PartKind::kProcSubst;
  part.Output = src_[i_] == '>';
  part.Pos = Off(start);
  i_ += 2;
  if (!ParseList(part.Stmts, Stops{.Paren = true})) return false;
  size_t j = SkipCont(i_);
  if (j >= limit_) return MissingClose(start, ")");
  if (src_[j] != ')') return Unexpected(j);
  i_ = j + 1;
  part.End = Off(i_);
  parts.push_back(std::move(part));
  return true;
}

bool Parser::ParseParamBraces(std::vector<WordPart>& parts) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  size_t start = i_;
  i_ += 2;
  WordPart part;
  part.Kind = PartKind::kParamExp;
  part.Pos = Off(start);
  size_t lit = kNoPos;
  for (;;) {
    if (i_ >= limit_) return MissingClose(start, "}");
    if (src_[i_] == '}') {
      FlushLiteral(part.Parts, lit);
      ++i_;
      break;
    }
    if (!ParseNestedWordStep(part.Parts, lit)) return false;
  }
  part.End = Off(i_);
  part.Text = std::string(src_.substr(start, i_ - start));
  parts.push_back(std::move(part));
  return true;
}

bool Parser::ParseExtGlob(std::vector<WordPart>& parts) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  size_t start = i_;
  i_ += 2;
  WordPart part;
  part.Kind = PartKind::kExtGlob;
  part.Pos = Off(start);
  if (!ParseBalanced(part.Parts, '(', ')', start)) return false;
  part.End = Off(i_);
  part.Text = std::string(src_.substr(start, i_ - start));
  parts.push_back(std::move(part));
  return true;
}

bool Parser::ParseBalanced(std::vector<WordPart>& parts, char open, char close, size_t start) {
  int depth = 0;
  size_t lit = kNoPos;
  for (;;) {
    if (i_ >= limit_) return MissingClose(start, std::string(1, close));
    char c = src_[i_];
    if (c == close && depth == 0) {
      FlushLiteral(parts, lit);
      ++i_;
      return true;
    }
    if (c == open) ++depth;
    if (c == close) --depth;
    if (!ParseNestedWordStep(parts, lit)) return false;
  }
}

bool Parser::ParseBackquote(std::vector<WordPart>& parts, bool in_dquote) {
  Nest nest(*this, i_);
  if (!nest.Ok()) return false;
  size_t start = i_;
  ++i_;
  std::string content;
  std::vector<size_t> map;
  for (;;) {
    if (i_ >= limit_) return MissingClose(start, "`");
    char c = src_[i_];
    if (c == '`') break;
    if (c == '\\' && i_ + 1 < limit_) {
      char next = src_[i_ + 1];
      if (next == '$' || next == '`' || next == '\\' || (in_dquote && next == '"')) {
        content += next;
        map.push_back(Off(i_ + 1));
        i_ += 2;
        continue;
      }
    }
    content += c;
    map.push_back(Off(i_));
    ++i_;
  }
  map.push_back(Off(i_));
  ++i_;
  Parser inner(content, std::move(map), 0, depth_);
  WordPart part;
  part.Kind = PartKind::kCmdSubst;
  part.Backquotes = true;
  part.Pos = Off(start);
  part.End = Off(i_);
  File file;
  if (!inner.ParseFile(file)) {
    if (!failure_) failure_ = inner.Failure();
    return false;
  }
  part.Stmts = std::move(file.Stmts);
  parts.push_back(std::move(part));
  return true;
}

}  // namespace quillmar::shellparse::detail
