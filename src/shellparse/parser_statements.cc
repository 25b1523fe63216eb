// The parser's statements: lists, and-or lists and pipelines, the compound
// commands (subshells, groups, if, while and until, for and select, case,
// functions, coprocesses, time), simple commands and their assignments.
#include "shellparse/parser_internal.h"

namespace quillmar::shellparse::detail {
namespace {

constexpr std::string_view kDeclareWords[] = {"declare",  "local",   "export",
                                              "readonly", "typeset", "nameref"};

// Reserved words that close a list in one compound command or another.
constexpr std::string_view kThen[] = {"then"};
constexpr std::string_view kElseFi[] = {"elif", "else", "fi"};
constexpr std::string_view kFi[] = {"fi"};
constexpr std::string_view kDo[] = {"do"};
constexpr std::string_view kDone[] = {"done"};
constexpr std::string_view kCloseBrace[] = {"}"};
constexpr std::string_view kEsac[] = {"esac"};
constexpr std::string_view kCommandStarts[] = {"{",   "if",     "while", "until",
                                               "for", "select", "case",  "[["};

}  // namespace

bool Parser::AtCompoundStart() const {
  size_t j = SkipCont(i_);
  if (At(j) == '(') return true;
  auto word = PlainWordAt(j, nullptr);
  return word && OneOf(*word, kCommandStarts);
}

bool Parser::AtPipelineEnd() const {
  size_t j = SkipCont(i_);
  if (j >= limit_) return true;
  char c = src_[j];
  return c == '\n' || c == ';' || c == ')' || c == '#' || c == '|' ||
         (c == '&' && At(j + 1) != '>');
}

bool Parser::AtListStop(const Stops& stops) const {
  size_t j = SkipCont(i_);
  if (j >= limit_) return false;
  if (stops.Paren && src_[j] == ')') return true;
  if (stops.CaseEnd && (OpEnd(j, ";;") != kNoPos || OpEnd(j, ";&") != kNoPos)) return true;
  if (!stops.Words.empty()) {
    auto word = PlainWordAt(j, nullptr);
    if (word) {
      for (std::string_view stop : stops.Words) {
        if (*word == stop) return true;
      }
    }
  }
  return false;
}

bool Parser::ParseList(StmtList& out, const Stops& stops) {
  for (;;) {
    SkipLinebreaks();
    if (Failed()) return false;
    if (i_ >= limit_ || AtListStop(stops)) return true;
    std::unique_ptr<Stmt> stmt = ParseAndOr();
    if (!stmt) return false;
    SkipBlanks();
    if (i_ < limit_) {
      char c = src_[i_];
      if (c == '\n' || c == '#') {
        // Handled at the top of the loop.
      } else if (c == ';') {
        if (AtOp(";;") || AtOp(";&")) {
          if (!stops.CaseEnd) return Unexpected(i_);
        } else {
          stmt->Terminator = Off(i_);
          ++i_;
          stmt->End = Off(i_);
        }
      } else if (c == '&') {
        stmt->Background = true;
        stmt->Terminator = Off(i_);
        ++i_;
        stmt->End = Off(i_);
      } else if (!AtListStop(stops)) {
        return Unexpected(i_);
      }
    }
    out.push_back(std::move(stmt));
  }
}

std::unique_ptr<Stmt> Parser::Join(BinaryOp op, std::unique_ptr<Stmt> left,
                                   std::unique_ptr<Stmt> right) {
  auto stmt = std::make_unique<Stmt>();
  stmt->Pos = left->Pos;
  stmt->End = right->End;
  stmt->Cmd.Kind = CommandKind::kBinary;
  stmt->Cmd.Op = op;
  stmt->Cmd.Pos = left->Pos;
  stmt->Cmd.End = right->End;
  stmt->Cmd.Left = std::move(left);
  stmt->Cmd.Right = std::move(right);
  return stmt;
}

std::unique_ptr<Stmt> Parser::ParseAndOr() {
  std::unique_ptr<Stmt> left = ParsePipelineCommand();
  if (!left) return nullptr;
  for (;;) {
    SkipBlanks();
    BinaryOp op;
    if (MatchOp("&&")) {
      op = BinaryOp::kAnd;
    } else if (MatchOp("||")) {
      op = BinaryOp::kOr;
    } else {
      return left;
    }
    SkipLinebreaks();
    std::unique_ptr<Stmt> right = ParsePipelineCommand();
    if (!right) return nullptr;
    left = Join(op, std::move(left), std::move(right));
  }
}

std::unique_ptr<Stmt> Parser::ParsePipelineCommand() {
  Nest nest(*this, i_);
  if (!nest.Ok()) return nullptr;
  SkipBlanks();
  size_t start = i_;
  size_t end = 0;
  auto word = PlainWordAt(i_, &end);
  if (word && *word == "!") {
    i_ = end;
    SkipBlanks();
    std::unique_ptr<Stmt> inner;
    if (AtPipelineEnd()) {
      inner = std::make_unique<Stmt>();
      inner->Cmd.Pos = inner->Cmd.End = inner->End = Off(end);
    } else {
      inner = ParsePipelineCommand();
      if (!inner) return nullptr;
    }
    inner->Negated = true;
    inner->Pos = Off(start);
    return inner;
  }
  if (word && *word == "time") return ParseTime(end);
  return ParsePipeline();
}

std::unique_ptr<Stmt> Parser::ParseTime(size_t keyword_end) {
  auto stmt = std::make_unique<Stmt>();
  stmt->Pos = stmt->Cmd.Pos = Off(SkipCont(i_));
  stmt->Cmd.Kind = CommandKind::kTime;
  i_ = keyword_end;
  size_t end = i_;
  SkipBlanks();
  size_t option_end = 0;
  auto option = PlainWordAt(i_, &option_end);
  if (option && *option == "-p") {
    i_ = end = option_end;
    SkipBlanks();
  }
  size_t end_off = Off(end);
  if (!AtPipelineEnd()) {
    std::unique_ptr<Stmt> child = ParsePipelineCommand();
    if (!child) return nullptr;
    end_off = child->End;
    stmt->Cmd.Items.emplace_back(std::move(child));
  }
  stmt->End = stmt->Cmd.End = end_off;
  return stmt;
}

std::unique_ptr<Stmt> Parser::ParsePipeline() {
  std::unique_ptr<Stmt> left = ParseCommandStmt();
  if (!left) return nullptr;
  for (;;) {
    SkipBlanks();
    if (AtOp("||")) return left;
    BinaryOp op;
    if (MatchOp("|&")) {
      op = BinaryOp::kPipeAll;
    } else if (MatchOp("|")) {
      op = BinaryOp::kPipe;
    } else {
      return left;
    }
    SkipLinebreaks();
    std::unique_ptr<Stmt> right = ParseCommandStmt();
    if (!right) return nullptr;
    left = Join(op, std::move(left), std::move(right));
  }
}

std::unique_ptr<Stmt> Parser::ParseCommandStmt() {
  Nest nest(*this, i_);
  if (!nest.Ok()) return nullptr;
  SkipBlanks();
  if (i_ >= limit_) {
    Unexpected(i_);
    return nullptr;
  }
  auto stmt = std::make_unique<Stmt>();
  stmt->Pos = Off(i_);
  char c = src_[i_];
  bool ok = true;
  bool compound = true;
  if (c == '(') {
    ok = ParseParenCommand(*stmt);
  } else if (c == ';' || c == '|' || c == ')' || c == '\n' || (c == '&' && !AtOp("&>"))) {
    Unexpected(i_);
    return nullptr;
  } else {
    size_t end = 0;
    auto word = PlainWordAt(i_, &end);
    std::string keyword = word ? *word : std::string();
    if (keyword == "{") {
      ok = ParseBlock(*stmt, end);
    } else if (keyword == "if") {
      ok = ParseIf(*stmt, end);
    } else if (keyword == "while" || keyword == "until") {
      ok = ParseWhile(*stmt, end, keyword == "while" ? CommandKind::kWhile : CommandKind::kUntil);
    } else if (keyword == "for" || keyword == "select") {
      ok = ParseFor(*stmt, end, keyword == "for" ? CommandKind::kFor : CommandKind::kSelect);
    } else if (keyword == "case") {
      ok = ParseCase(*stmt, end);
    } else if (keyword == "[[") {
      ok = ParseTest(*stmt, end);
    } else if (keyword == "function") {
      compound = false;
      ok = ParseFunctionKeyword(*stmt, end);
    } else if (keyword == "coproc") {
      compound = false;
      ok = ParseCoproc(*stmt, end);
    } else if (keyword == "time") {
      return ParseTime(end);
    } else if (keyword == "}" || keyword == "then" || keyword == "else" || keyword == "elif" ||
               keyword == "fi" || keyword == "do" || keyword == "done" || keyword == "esac" ||
               keyword == "]]" || keyword == "!") {
      Unexpected(i_);
      return nullptr;
    } else {
      compound = false;
      ok = ParseSimple(*stmt);
    }
  }
  if (!ok) return nullptr;
  if (compound) {
    stmt->End = stmt->Cmd.End = Off(i_);
    if (!ParseTrailingRedirects(*stmt)) return nullptr;
  }
  return stmt;
}

bool Parser::ParseTrailingRedirects(Stmt& stmt) {
  for (;;) {
    size_t save = i_;
    SkipBlanks();
    std::optional<FdLiteral> fd;
    size_t op = RedirectOpAt(i_, &fd);
    if (op == kNoPos) {
      i_ = save;
      return true;
    }
    if (!ParseRedirect(stmt, op, std::move(fd))) return false;
    stmt.End = Off(i_);
  }
}

void Parser::AppendStmts(Command& cmd, StmtList& stmts) {
  for (auto& stmt : stmts) cmd.Items.emplace_back(std::move(stmt));
  stmts.clear();
}

bool Parser::ExpectKeyword(std::string_view keyword, const StmtList& body) {
  size_t j = SkipCont(i_);
  if (body.empty() || !MatchKeyword(keyword)) return Unexpected(j);
  return true;
}

bool Parser::ParseParenCommand(Stmt& stmt) {
  size_t start = i_;
  size_t inner = OpEnd(i_, "((");
  if (inner != kNoPos && ArithCloses(inner)) {
    i_ = inner;
    Word expr;
    if (!ParseArith(expr, ')', start)) return false;
    stmt.Cmd.Kind = CommandKind::kArith;
    stmt.Cmd.Pos = Off(start);
    stmt.Cmd.Items.emplace_back(std::move(expr));
    return true;
  }
  ++i_;
  stmt.Cmd.Kind = CommandKind::kSubshell;
  stmt.Cmd.Pos = Off(start);
  StmtList body;
  if (!ParseList(body, Stops{.Paren = true})) return false;
  size_t j = SkipCont(i_);
  if (j >= limit_) return MissingClose(start, ")");
  if (body.empty() || src_[j] != ')') return Unexpected(j);
  i_ = j + 1;
  AppendStmts(stmt.Cmd, body);
  return true;
}

bool Parser::ParseBlock(Stmt& stmt, size_t keyword_end) {
  stmt.Cmd.Kind = CommandKind::kBlock;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  i_ = keyword_end;
  StmtList body;
  if (!ParseList(body, Stops{.Words = kCloseBrace})) return false;
  if (!ExpectKeyword("}", body)) return false;
  AppendStmts(stmt.Cmd, body);
  return true;
}

bool Parser::ParseIf(Stmt& stmt, size_t keyword_end) {
  stmt.Cmd.Kind = CommandKind::kIf;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  i_ = keyword_end;
  for (;;) {
    StmtList cond;
    if (!ParseList(cond, Stops{.Words = kThen}) || !ExpectKeyword("then", cond)) return false;
    AppendStmts(stmt.Cmd, cond);
    StmtList body;
    if (!ParseList(body, Stops{.Words = kElseFi})) return false;
    if (body.empty()) return Unexpected(i_);
    AppendStmts(stmt.Cmd, body);
    if (!MatchKeyword("elif")) break;
  }
  if (MatchKeyword("else")) {
    StmtList body;
    if (!ParseList(body, Stops{.Words = kFi}) || !ExpectKeyword("fi", body)) return false;
    AppendStmts(stmt.Cmd, body);
    return true;
  }
  if (!MatchKeyword("fi")) return Unexpected(i_);
  return true;
}

bool Parser::ParseWhile(Stmt& stmt, size_t keyword_end, CommandKind kind) {
  stmt.Cmd.Kind = kind;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  i_ = keyword_end;
  StmtList cond;
  if (!ParseList(cond, Stops{.Words = kDo}) || !ExpectKeyword("do", cond)) return false;
  AppendStmts(stmt.Cmd, cond);
  StmtList body;
  if (!ParseList(body, Stops{.Words = kDone}) || !ExpectKeyword("done", body)) return false;
  AppendStmts(stmt.Cmd, body);
  return true;
}

bool Parser::ParseFor(Stmt& stmt, size_t keyword_end, CommandKind kind) {
  stmt.Cmd.Kind = kind;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  i_ = keyword_end;
  SkipBlanks();
  size_t arith = OpEnd(i_, "((");
  if (kind == CommandKind::kFor && arith != kNoPos) {
    size_t start = i_;
    i_ = arith;
    Word expr;
    if (!ParseArith(expr, ')', start)) return false;
    stmt.Cmd.Items.emplace_back(std::move(expr));
    SkipBlanks();
    if (At(i_) == ';') ++i_;
  } else {
    Word name;
    if (!ParseWord(name, WordMode::kNormal)) return false;
    if (name.Parts.empty()) return Unexpected(i_);
    stmt.Cmd.Name = LiteralText(name);
    SkipBlanks();
    if (At(i_) == ';') {
      ++i_;
    } else {
      SkipLinebreaks();
      if (MatchKeyword("in")) {
        for (;;) {
          SkipBlanks();
          if (i_ >= limit_) return Unexpected(i_);
          char c = src_[i_];
          if (c == ';') {
            ++i_;
            break;
          }
          if (c == '\n' || c == '#') break;
          if (IsMeta(c) && !StartsProcSubst(i_)) return Unexpected(i_);
          Word item;
          if (!ParseWord(item, WordMode::kNormal)) return false;
          stmt.Cmd.Items.emplace_back(std::move(item));
        }
      }
    }
  }
  SkipLinebreaks();
  StmtList body;
  if (MatchKeyword("do")) {
    if (!ParseList(body, Stops{.Words = kDone}) || !ExpectKeyword("done", body)) return false;
  } else if (MatchKeyword("{")) {
    if (!ParseList(body, Stops{.Words = kCloseBrace}) || !ExpectKeyword("}", body)) return false;
  } else {
    return Unexpected(i_);
  }
  AppendStmts(stmt.Cmd, body);
  return true;
}

bool Parser::ParseCase(Stmt& stmt, size_t keyword_end) {
  stmt.Cmd.Kind = CommandKind::kCase;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  i_ = keyword_end;
  SkipBlanks();
  Word subject;
  if (!ParseWord(subject, WordMode::kNormal)) return false;
  if (subject.Parts.empty()) return Unexpected(i_);
  stmt.Cmd.Items.emplace_back(std::move(subject));
  SkipLinebreaks();
  if (!MatchKeyword("in")) return Unexpected(i_);
  for (;;) {
    SkipLinebreaks();
    if (MatchKeyword("esac")) return true;
    if (i_ >= limit_) return Unexpected(i_);
    if (At(SkipCont(i_)) == '(') i_ = SkipCont(i_) + 1;
    for (;;) {
      SkipBlanks();
      Word pattern;
      if (!ParseWord(pattern, WordMode::kNormal)) return false;
      if (pattern.Parts.empty()) return Unexpected(i_);
      stmt.Cmd.Items.emplace_back(std::move(pattern));
      SkipBlanks();
      if (AtOp("||") || !MatchOp("|")) break;
    }
    if (!MatchOp(")")) return Unexpected(i_);
    StmtList body;
    if (!ParseList(body, Stops{.CaseEnd = true, .Words = kEsac})) return false;
    AppendStmts(stmt.Cmd, body);
    SkipBlanks();
    if (MatchOp(";;&") || MatchOp(";;") || MatchOp(";&")) continue;
    if (!AtKeyword("esac")) return Unexpected(i_);
  }
}

bool Parser::ParseFunctionKeyword(Stmt& stmt, size_t keyword_end) {
  stmt.Cmd.Kind = CommandKind::kFunction;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  i_ = keyword_end;
  SkipBlanks();
  Word name;
  if (!ParseWord(name, WordMode::kNormal)) return false;
  if (name.Parts.empty()) return Unexpected(i_);
  stmt.Cmd.Name = LiteralText(name);
  SkipBlanks();
  if (At(SkipCont(i_)) == '(') {
    i_ = SkipCont(i_) + 1;
    SkipBlanks();
    if (!MatchOp(")")) return Unexpected(i_);
  }
  return ParseFunctionBody(stmt);
}

bool Parser::ParseFunctionBody(Stmt& stmt) {
  SkipLinebreaks();
  if (!AtCompoundStart()) return Unexpected(i_);
  std::unique_ptr<Stmt> body = ParseCommandStmt();
  if (!body) return false;
  stmt.End = stmt.Cmd.End = body->End;
  stmt.Cmd.Items.emplace_back(std::move(body));
  return true;
}

bool Parser::ParseCoproc(Stmt& stmt, size_t keyword_end) {
  stmt.Cmd.Kind = CommandKind::kCoproc;
  stmt.Cmd.Pos = Off(SkipCont(i_));
  stmt.Coprocess = true;
  i_ = keyword_end;
  SkipBlanks();
  if (AtPipelineEnd()) return Unexpected(i_);
  if (!AtCompoundStart()) {
    size_t end = 0;
    auto name = PlainWordAt(i_, &end);
    if (name && !name->empty()) {
      size_t save = i_;
      i_ = end;
      SkipBlanks();
      if (AtCompoundStart()) {
        stmt.Cmd.Name = *name;
      } else {
        i_ = save;
      }
    }
  }
  std::unique_ptr<Stmt> body = ParseCommandStmt();
  if (!body) return false;
  stmt.End = stmt.Cmd.End = body->End;
  stmt.Cmd.Items.emplace_back(std::move(body));
  return true;
}

bool Parser::IsPlainWord(const Word& word, std::string_view text) {
  if (word.Parts.size() != 1 || word.Parts[0].Kind != PartKind::kLiteral) return false;
  std::string_view raw = word.Parts[0].Text;
  std::string joined;
  for (size_t k = 0; k < raw.size(); ++k) {
    if (raw[k] == '\\') {
      if (k + 1 < raw.size() && raw[k + 1] == '\n') {
        ++k;
        continue;
      }
      return false;
    }
    joined += raw[k];
  }
  return joined == text;
}

std::string Parser::LiteralText(const Word& word) {
  std::string text;
  for (const WordPart& part : word.Parts) text += part.Text;
  return text;
}

bool Parser::ParseSimple(Stmt& stmt) {
  Command& cmd = stmt.Cmd;
  cmd.Kind = CommandKind::kSimple;
  cmd.Pos = Off(i_);
  size_t end = i_;
  for (;;) {
    SkipBlanks();
    if (i_ >= limit_) break;
    char c = src_[i_];
    if (c == '#') break;
    std::optional<FdLiteral> fd;
    size_t op = RedirectOpAt(i_, &fd);
    if (op != kNoPos) {
      if (!ParseRedirect(stmt, op, std::move(fd))) return false;
      end = i_;
      continue;
    }
    if (c == '(') {
      if (cmd.Kind == CommandKind::kSimple && cmd.Args.size() == 1 && cmd.Assigns.empty() &&
          stmt.Redirs.empty()) {
        return ParseFunctionParens(stmt);
      }
      return Unexpected(i_);
    }
    if (IsMeta(c) && !StartsProcSubst(i_)) break;
    if ((cmd.Kind == CommandKind::kSimple && cmd.Args.empty()) ||
        cmd.Kind == CommandKind::kDeclare) {
      int assignment = AssignmentAt(i_);
      if (assignment < 0) return false;
      if (assignment > 0) {
        Assign assign;
        if (!ParseAssign(assign)) return false;
        cmd.Assigns.push_back(std::move(assign));
        end = i_;
        continue;
      }
    }
    Word word;
    if (!ParseWord(word, WordMode::kNormal)) return false;
    if (word.Parts.empty()) return Unexpected(i_);
    if (cmd.Kind == CommandKind::kSimple && cmd.Args.empty() && cmd.Assigns.empty() &&
        stmt.Redirs.empty()) {
      for (std::string_view keyword : kDeclareWords) {
        if (IsPlainWord(word, keyword)) cmd.Kind = CommandKind::kDeclare;
      }
      if (IsPlainWord(word, "let")) cmd.Kind = CommandKind::kLet;
    }
    cmd.Args.push_back(std::move(word));
    end = i_;
  }
  if (cmd.Args.empty() && cmd.Assigns.empty() && stmt.Redirs.empty()) return Unexpected(i_);
  cmd.End = stmt.End = Off(end);
  return true;
}

bool Parser::ParseFunctionParens(Stmt& stmt) {
  ++i_;
  SkipBlanks();
  if (!MatchOp(")")) return Unexpected(i_);
  stmt.Cmd.Kind = CommandKind::kFunction;
  stmt.Cmd.Name = LiteralText(stmt.Cmd.Args[0]);
  stmt.Cmd.Args.clear();
  return ParseFunctionBody(stmt);
}

int Parser::AssignmentAt(size_t j) {
  if (!IsNameStart(At(j))) return 0;
  size_t k = j;
  while (IsNameChar(At(k))) ++k;
  if (At(k) == '[') {
    size_t close = MatchingClose(k + 1, '[', ']');
    if (close == kNoPos) {
      MissingClose(k, "]");
      return -1;
    }
    k = close + 1;
  }
  if (At(k) == '=' || (At(k) == '+' && At(k + 1) == '=')) return 1;
  return 0;
}

bool Parser::ParseAssign(Assign& assign) {
  size_t start = i_;
  assign.Pos = Off(i_);
  size_t k = i_;
  while (IsNameChar(At(k))) ++k;
  assign.Name = std::string(src_.substr(i_, k - i_));
  i_ = k;
  if (At(i_) == '[') {
    assign.HasIndex = true;
    ++i_;
    if (!ParseBalanced(assign.Index.Parts, '[', ']', start)) return false;
  }
  if (At(i_) == '+') {
    assign.Append = true;
    ++i_;
  }
  ++i_;  // '='
  if (At(i_) == '(') {
    assign.Array = true;
    ++i_;
    for (;;) {
      SkipLinebreaks();
      if (i_ >= limit_) return MissingClose(start, ")");
      if (src_[i_] == ')') {
        ++i_;
        break;
      }
      Word elem;
      if (!ParseWord(elem, WordMode::kNormal)) return false;
      if (elem.Parts.empty()) return Unexpected(i_);
      assign.Elems.push_back(std::move(elem));
    }
  } else if (i_ < limit_ && (!IsMeta(src_[i_]) || StartsProcSubst(i_))) {
    Word value;
    if (!ParseWord(value, WordMode::kNormal)) return false;
    if (!value.Parts.empty()) assign.Value = std::move(value);
  }
  assign.End = Off(i_);
  return true;
}

}  // namespace quillmar::shellparse::detail
