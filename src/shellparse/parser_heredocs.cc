// The parser's redirections and here-documents: the operators, the delimiter
// of a here-document, and its body, read after the line that holds the
// operator ends and parsed for expansions unless the delimiter was quoted.
#include "shellparse/parser_internal.h"

namespace quillmar::shellparse::detail {

bool Parser::ParseHeredocText(Word& word) {
  size_t lit = kNoPos;
  while (i_ < limit_) {
    char c = src_[i_];
    if (c == '\\') {
      if (lit == kNoPos) lit = i_;
      i_ = std::min(i_ + 2, limit_);
    } else if (c == '$' || c == '`') {
      FlushLiteral(word.Parts, lit);
      bool ok = c == '$' ? ParseDollar(word.Parts, /*in_dquote=*/true)
                         : ParseBackquote(word.Parts, /*in_dquote=*/false);
      if (!ok) return false;
    } else {
      if (lit == kNoPos) lit = i_;
      ++i_;
    }
  }
  FlushLiteral(word.Parts, lit);
  return true;
}

size_t Parser::RedirectOpAt(size_t j, std::optional<FdLiteral>* fd) const {
  size_t k = j;
  if (base::IsAsciiDigit(At(k))) {
    while (base::IsAsciiDigit(At(k))) ++k;
  } else if (At(k) == '{' && IsNameStart(At(k + 1))) {
    size_t m = k + 1;
    while (IsNameChar(At(m))) ++m;
    if (At(m) == '}') k = m + 1;
  }
  if (k != j) {
    if ((At(k) == '<' || At(k) == '>') && At(k + 1) != '(') {
      *fd = FdLiteral{std::string(src_.substr(j, k - j)), Off(j)};
      return k;
    }
    return kNoPos;
  }
  char c = At(j);
  if ((c == '<' || c == '>') && At(j + 1) != '(') return j;
  if (c == '&' && At(j + 1) == '>') return j;
  return kNoPos;
}

bool Parser::ParseRedirect(Stmt& stmt, size_t op_start, std::optional<FdLiteral> fd) {
  struct OpName {
    std::string_view Text;
    RedirOp Op;
  };
  static constexpr OpName kOps[] = {
      {"&>>", RedirOp::kAppendAll},   {"&>", RedirOp::kAll},     {"<<<", RedirOp::kHereString},
      {"<<-", RedirOp::kHeredocTabs}, {"<<", RedirOp::kHeredoc}, {"<>", RedirOp::kInOut},
      {"<&", RedirOp::kDupIn},        {"<", RedirOp::kIn},       {">>", RedirOp::kAppend},
      {">&", RedirOp::kDupOut},       {">|", RedirOp::kClobber}, {">", RedirOp::kOut}};
  Redirect redir;
  redir.Fd = std::move(fd);
  i_ = op_start;
  redir.OpPos = Off(i_);
  for (const OpName& name : kOps) {
    if (MatchOp(name.Text)) {
      redir.Op = name.Op;
      break;
    }
  }
  SkipBlanks();
  size_t word_start = i_;
  if (!ParseWord(redir.Target, WordMode::kNormal)) return false;
  if (redir.Target.Parts.empty()) return Unexpected(i_);
  redir.End = Off(i_);
  bool heredoc = redir.Op == RedirOp::kHeredoc || redir.Op == RedirOp::kHeredocTabs;
  stmt.Redirs.push_back(std::move(redir));
  if (heredoc) {
    PendingHeredoc pending;
    pending.Stmt = &stmt;
    pending.Redir = stmt.Redirs.size() - 1;
    pending.StripTabs = stmt.Redirs.back().Op == RedirOp::kHeredocTabs;
    HeredocDelimiter(src_.substr(word_start, i_ - word_start), &pending.Delim, &pending.Quoted);
    pending_.push_back(std::move(pending));
  }
  return true;
}

void Parser::HeredocDelimiter(std::string_view raw, std::string* delim, bool* quoted) {
  for (size_t k = 0; k < raw.size(); ++k) {
    char c = raw[k];
    if (c == '\\') {
      *quoted = true;
      if (k + 1 < raw.size()) *delim += raw[++k];
    } else if (c == '\'') {
      *quoted = true;
      while (++k < raw.size() && raw[k] != '\'') *delim += raw[k];
    } else if (c == '"') {
      *quoted = true;
      while (++k < raw.size() && raw[k] != '"') {
        if (raw[k] == '\\' && k + 1 < raw.size()) ++k;
        *delim += raw[k];
      }
    } else if (c == '$' && k + 1 < raw.size() && (raw[k + 1] == '\'' || raw[k + 1] == '"')) {
      // $'...' and $"..." delimit by their quoted text.
    } else {
      *delim += c;
    }
  }
}

void Parser::ReadHeredocs() {
  if (pending_.empty() || Failed()) return;
  std::vector<PendingHeredoc> pending = std::move(pending_);
  pending_.clear();
  for (PendingHeredoc& doc : pending) {
    size_t body_start = i_;
    size_t body_end = limit_;
    while (i_ < limit_) {
      size_t newline = src_.find('\n', i_);
      size_t line_end = (newline == std::string_view::npos || newline >= limit_) ? limit_ : newline;
      std::string_view line = src_.substr(i_, line_end - i_);
      if (doc.StripTabs) {
        size_t tabs = line.find_first_not_of('\t');
        line.remove_prefix(tabs == std::string_view::npos ? line.size() : tabs);
      }
      bool last = line_end >= limit_;
      if (line == doc.Delim) {
        body_end = i_;
        i_ = last ? limit_ : line_end + 1;
        break;
      }
      i_ = last ? limit_ : line_end + 1;
    }
    doc.Stmt->Redirs[doc.Redir].Heredoc = HeredocBody(body_start, body_end, doc.Quoted);
  }
}

void Parser::FinishHeredocs() {
  for (PendingHeredoc& doc : pending_) {
    doc.Stmt->Redirs[doc.Redir].Heredoc = HeredocBody(limit_, limit_, doc.Quoted);
  }
  pending_.clear();
}

Word Parser::HeredocBody(size_t start, size_t end, bool quoted) {
  Word word;
  if (start >= end) return word;
  if (!quoted) {
    std::vector<size_t> map;
    if (!map_.empty()) {
      for (size_t k = start; k <= end; ++k) map.push_back(Off(k));
    }
    Parser body(src_.substr(start, end - start), std::move(map), Off(start), depth_);
    // bash expands a body when it runs the command and runs every
    // substitution before a malformed one, so a body that does not parse
    // fails the whole line: kept as text it would hide those substitutions.
    if (body.ParseHeredocText(word)) return word;
    const std::optional<ParseFailure>& failure = body.Failure();
    Fail(start, failure ? "here-document: " + failure->Text : "here-document does not parse");
    word.Parts.clear();
  }
  WordPart text;
  text.Kind = PartKind::kLiteral;
  text.Pos = Off(start);
  text.End = Off(end);
  text.Text = std::string(src_.substr(start, end - start));
  word.Parts.push_back(std::move(text));
  return word;
}

}  // namespace quillmar::shellparse::detail
