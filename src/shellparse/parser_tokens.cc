// The parser's tokens: operators and reserved words (with the line
// continuations bash removes between their characters), blanks, comments and
// line breaks, and the texts of its syntax errors.
#include <fmt/format.h>

#include "shellparse/parser_internal.h"

namespace quillmar::shellparse::detail {

std::string Parser::TokenAt(size_t j) const {
  j = SkipCont(j);
  if (j >= limit_) return {};
  if (src_[j] == '\n') return "newline";
  static constexpr std::string_view kOps[] = {";;&", ";;",  ";&", "&&", "||", "|&", "&>>", "&>",
                                              "<<<", "<<-", "<<", "<>", "<&", ">>", ">&",  ">|",
                                              ";",   "&",   "|",  "(",  ")",  "<",  ">"};
  for (std::string_view op : kOps) {
    if (OpEnd(j, op) != kNoPos) return std::string(op);
  }
  size_t e = j;
  while (e < limit_ && !IsMeta(src_[e])) ++e;
  return std::string(src_.substr(j, e - j));
}

bool Parser::Unexpected(size_t j) {
  std::string token = TokenAt(j);
  if (token.empty()) return Fail(j, "syntax error: unexpected end of file");
  return Fail(j, fmt::format("syntax error near unexpected token `{}'", token));
}

bool Parser::MissingClose(size_t start, std::string_view close) {
  return Fail(start, fmt::format("unexpected EOF while looking for matching `{}'", close));
}

size_t Parser::OpEnd(size_t j, std::string_view op) const {
  for (char c : op) {
    j = SkipCont(j);
    if (j >= limit_ || src_[j] != c) return kNoPos;
    ++j;
  }
  return j;
}

bool Parser::MatchOp(std::string_view op) {
  size_t e = OpEnd(i_, op);
  if (e == kNoPos) return false;
  i_ = e;
  return true;
}

void Parser::SkipBlanks() {
  for (;;) {
    i_ = SkipCont(i_);
    if (i_ < limit_ && IsBlank(src_[i_])) {
      ++i_;
    } else {
      return;
    }
  }
}

void Parser::SkipComment() {
  while (i_ < limit_ && src_[i_] != '\n') ++i_;
}

void Parser::SkipLinebreaks() {
  for (;;) {
    SkipBlanks();
    if (i_ >= limit_) return;
    if (src_[i_] == '#') {
      SkipComment();
    } else if (src_[i_] == '\n') {
      ++i_;
      ReadHeredocs();
    } else {
      return;
    }
  }
}

std::optional<std::string> Parser::PlainWordAt(size_t j, size_t* end) const {
  std::string word;
  for (;;) {
    j = SkipCont(j);
    if (j >= limit_) break;
    char c = src_[j];
    if (IsMeta(c)) break;
    if (c == '\'' || c == '"' || c == '\\' || c == '$' || c == '`') return std::nullopt;
    if (IsExtGlobChar(c) && At(j + 1) == '(') return std::nullopt;
    if (word.size() > 64) return std::nullopt;
    word += c;
    ++j;
  }
  if (end) *end = j;
  return word;
}

bool Parser::AtKeyword(std::string_view keyword) const {
  auto word = PlainWordAt(i_, nullptr);
  return word && *word == keyword;
}

bool Parser::MatchKeyword(std::string_view keyword) {
  size_t end = 0;
  auto word = PlainWordAt(i_, &end);
  if (!word || *word != keyword) return false;
  i_ = end;
  return true;
}

size_t Parser::SkipQuoted(size_t j) const {
  char quote = src_[j];
  for (++j; j < limit_; ++j) {
    if (src_[j] == quote) return j;
    if (quote == '"' && src_[j] == '\\') ++j;
  }
  return kNoPos;
}

}  // namespace quillmar::shellparse::detail
