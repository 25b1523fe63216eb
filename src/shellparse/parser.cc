#include "shellparse/parser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quillmar::shellparse {

std::string SyntaxError::Message() const {
  return fmt::format("{}:{}: {}", line_, column_, text_);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that end an unquoted word.
bool IsMeta(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '|': case '&': case ';': case '(': case ')': case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }
bool IsExtGlobChar(char c) { return c == '@' || c == '*' || c == '+' || c == '?' || c == '!'; }

bool IsSpecialParam(char c) {
  return c == '@' || c == '*' || c == '#' || c == '?' || c == '-' || c == '$' || c == '!' ||
         IsDigit(c);
}

constexpr std::string_view kUnaryTests[] = {"-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-k",
                                            "-p", "-r", "-s", "-t", "-u", "-w", "-x", "-O", "-G",
                                            "-L", "-S", "-N", "-n", "-z", "-o", "-v", "-R"};
constexpr std::string_view kBinaryTests[] = {"==",  "=",   "!=",  "=~",  "-eq", "-ne", "-lt",
                                             "-le", "-gt", "-ge", "-nt", "-ot", "-ef"};
constexpr std::string_view kDeclareWords[] = {"declare",  "local",   "export",
                                              "readonly", "typeset", "nameref"};

template <size_t N>
bool OneOf(std::string_view word, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), word) != std::end(set);
}

// Reserved words that close a list in one compound command or another.
constexpr std::string_view kThen[] = {"then"};
constexpr std::string_view kElseFi[] = {"elif", "else", "fi"};
constexpr std::string_view kFi[] = {"fi"};
constexpr std::string_view kDo[] = {"do"};
constexpr std::string_view kDone[] = {"done"};
constexpr std::string_view kCloseBrace[] = {"}"};
constexpr std::string_view kEsac[] = {"esac"};
constexpr std::string_view kCommandStarts[] = {"{",   "if",     "while", "until", "for",
                                               "select", "case", "[["};

// Where a list of statements ends besides the end of the text.
struct Stops {
  bool paren = false;     // ")" of a subshell or substitution
  bool case_end = false;  // ";;", ";&" or ";;&" of a case item
  std::span<const std::string_view> words;
};

enum class WordMode { kNormal, kRegex };

enum class CondTok { kEnd, kAnd, kOr, kNot, kLParen, kRParen, kLess, kGreater, kWord, kNewline,
                     kEof, kBad };

struct Failure {
  size_t offset = 0;
  std::string text;
};

struct PendingHeredoc {
  Stmt* stmt = nullptr;  // statements live on the heap, so the pointer stays valid
  size_t redir = 0;
  std::string delim;
  bool quoted = false;
  bool strip_tabs = false;
};

class Parser {
 public:
  Parser(std::string_view src, std::vector<size_t> map, size_t base, int depth)
      : src_(src), limit_(src.size()), map_(std::move(map)), base_(base), depth_(depth) {}

  bool ParseFile(File& file) {
    if (!ParseList(file.stmts, Stops{})) return false;
    if (SkipCont(i_) < limit_) return Unexpected(i_);
    FinishHeredocs();
    return true;
  }

  // Reads the whole text as the body of an unquoted here-document.
  bool ParseHeredocText(Word& word) {
    size_t lit = kNoPos;
    while (i_ < limit_) {
      char c = src_[i_];
      if (c == '\\') {
        if (lit == kNoPos) lit = i_;
        i_ = std::min(i_ + 2, limit_);
      } else if (c == '$' || c == '`') {
        FlushLiteral(word.parts, lit);
        bool ok = c == '$' ? ParseDollar(word.parts, /*in_dquote=*/true)
                           : ParseBackquote(word.parts, /*in_dquote=*/false);
        if (!ok) return false;
      } else {
        if (lit == kNoPos) lit = i_;
        ++i_;
      }
    }
    FlushLiteral(word.parts, lit);
    return true;
  }

  const std::optional<Failure>& failure() const { return failure_; }

 private:
  // Counts one level of nesting for as long as it lives.
  class Nest {
   public:
    Nest(Parser& parser, size_t at) : parser_(parser) {
      ok_ = ++parser_.depth_ <= kMaxNesting;
      if (!ok_) parser_.Fail(at, "nesting too deep");
    }
    ~Nest() { --parser_.depth_; }
    bool ok() const { return ok_; }

   private:
    Parser& parser_;
    bool ok_;
  };

  // ---- positions and errors ----

  size_t Off(size_t j) const {
    if (map_.empty()) return base_ + j;
    return map_[std::min(j, map_.size() - 1)];
  }
  char At(size_t j) const { return j < limit_ ? src_[j] : '\0'; }

  // Skips backslash-newline pairs, which bash removes before reading tokens.
  size_t SkipCont(size_t j) const {
    while (j + 1 < limit_ && src_[j] == '\\' && src_[j + 1] == '\n') j += 2;
    return j;
  }

  bool Fail(size_t j, std::string text) {
    if (!failure_) failure_ = Failure{Off(j), std::move(text)};
    return false;
  }
  bool failed() const { return failure_.has_value(); }

  std::string TokenAt(size_t j) const {
    j = SkipCont(j);
    if (j >= limit_) return {};
    if (src_[j] == '\n') return "newline";
    static constexpr std::string_view kOps[] = {
        ";;&", ";;", ";&", "&&", "||", "|&", "&>>", "&>", "<<<", "<<-", "<<", "<>",
        "<&",  ">>", ">&", ">|", ";",  "&",  "|",   "(",  ")",   "<",   ">"};
    for (std::string_view op : kOps) {
      if (OpEnd(j, op) != kNoPos) return std::string(op);
    }
    size_t e = j;
    while (e < limit_ && !IsMeta(src_[e])) ++e;
    return std::string(src_.substr(j, e - j));
  }

  bool Unexpected(size_t j) {
    std::string token = TokenAt(j);
    if (token.empty()) return Fail(j, "syntax error: unexpected end of file");
    return Fail(j, fmt::format("syntax error near unexpected token `{}'", token));
  }

  bool MissingClose(size_t start, std::string_view close) {
    return Fail(start, fmt::format("unexpected EOF while looking for matching `{}'", close));
  }

  // ---- tokens ----

  // The end of op when the text at j spells it, line continuations allowed
  // between its characters; kNoPos otherwise.
  size_t OpEnd(size_t j, std::string_view op) const {
    for (char c : op) {
      j = SkipCont(j);
      if (j >= limit_ || src_[j] != c) return kNoPos;
      ++j;
    }
    return j;
  }
  bool AtOp(std::string_view op) const { return OpEnd(i_, op) != kNoPos; }
  bool MatchOp(std::string_view op) {
    size_t e = OpEnd(i_, op);
    if (e == kNoPos) return false;
    i_ = e;
    return true;
  }

  void SkipBlanks() {
    for (;;) {
      i_ = SkipCont(i_);
      if (i_ < limit_ && IsBlank(src_[i_])) {
        ++i_;
      } else {
        return;
      }
    }
  }

  void SkipComment() {
    while (i_ < limit_ && src_[i_] != '\n') ++i_;
  }

  // Skips blanks, comments and newlines; each newline lets pending
  // here-documents read their bodies.
  void SkipLinebreaks() {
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

  // The unquoted word at j when it has no quoting or expansion (what reserved
  // words and names look like), with its end; nullopt otherwise, and for
  // words too long to be a reserved word or a coprocess name.
  std::optional<std::string> PlainWordAt(size_t j, size_t* end) const {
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

  bool AtKeyword(std::string_view keyword) const {
    auto word = PlainWordAt(i_, nullptr);
    return word && *word == keyword;
  }
  bool MatchKeyword(std::string_view keyword) {
    size_t end = 0;
    auto word = PlainWordAt(i_, &end);
    if (!word || *word != keyword) return false;
    i_ = end;
    return true;
  }

  bool AtCompoundStart() const {
    size_t j = SkipCont(i_);
    if (At(j) == '(') return true;
    auto word = PlainWordAt(j, nullptr);
    return word && OneOf(*word, kCommandStarts);
  }

  // True where a "!" or "time" may stand alone.
  bool AtPipelineEnd() const {
    size_t j = SkipCont(i_);
    if (j >= limit_) return true;
    char c = src_[j];
    return c == '\n' || c == ';' || c == ')' || c == '#' || c == '|' ||
           (c == '&' && At(j + 1) != '>');
  }

  bool AtListStop(const Stops& stops) const {
    size_t j = SkipCont(i_);
    if (j >= limit_) return false;
    if (stops.paren && src_[j] == ')') return true;
    if (stops.case_end && (OpEnd(j, ";;") != kNoPos || OpEnd(j, ";&") != kNoPos)) return true;
    if (!stops.words.empty()) {
      auto word = PlainWordAt(j, nullptr);
      if (word) {
        for (std::string_view stop : stops.words) {
          if (*word == stop) return true;
        }
      }
    }
    return false;
  }

  // ---- lists and statements ----

  bool ParseList(StmtList& out, const Stops& stops) {
    for (;;) {
      SkipLinebreaks();
      if (failed()) return false;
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
            if (!stops.case_end) return Unexpected(i_);
          } else {
            stmt->terminator = Off(i_);
            ++i_;
            stmt->end = Off(i_);
          }
        } else if (c == '&') {
          stmt->background = true;
          stmt->terminator = Off(i_);
          ++i_;
          stmt->end = Off(i_);
        } else if (!AtListStop(stops)) {
          return Unexpected(i_);
        }
      }
      out.push_back(std::move(stmt));
    }
  }

  static std::unique_ptr<Stmt> Join(BinaryOp op, std::unique_ptr<Stmt> left,
                                    std::unique_ptr<Stmt> right) {
    auto stmt = std::make_unique<Stmt>();
    stmt->pos = left->pos;
    stmt->end = right->end;
    stmt->cmd.kind = CommandKind::kBinary;
    stmt->cmd.op = op;
    stmt->cmd.pos = left->pos;
    stmt->cmd.end = right->end;
    stmt->cmd.left = std::move(left);
    stmt->cmd.right = std::move(right);
    return stmt;
  }

  std::unique_ptr<Stmt> ParseAndOr() {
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

  // A pipeline with its optional "!" and "time" prefixes.
  std::unique_ptr<Stmt> ParsePipelineCommand() {
    Nest nest(*this, i_);
    if (!nest.ok()) return nullptr;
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
        inner->cmd.pos = inner->cmd.end = inner->end = Off(end);
      } else {
        inner = ParsePipelineCommand();
        if (!inner) return nullptr;
      }
      inner->negated = true;
      inner->pos = Off(start);
      return inner;
    }
    if (word && *word == "time") return ParseTime(end);
    return ParsePipeline();
  }

  std::unique_ptr<Stmt> ParseTime(size_t keyword_end) {
    auto stmt = std::make_unique<Stmt>();
    stmt->pos = stmt->cmd.pos = Off(SkipCont(i_));
    stmt->cmd.kind = CommandKind::kTime;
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
      end_off = child->end;
      stmt->cmd.items.emplace_back(std::move(child));
    }
    stmt->end = stmt->cmd.end = end_off;
    return stmt;
  }

  std::unique_ptr<Stmt> ParsePipeline() {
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

  std::unique_ptr<Stmt> ParseCommandStmt() {
    Nest nest(*this, i_);
    if (!nest.ok()) return nullptr;
    SkipBlanks();
    if (i_ >= limit_) {
      Unexpected(i_);
      return nullptr;
    }
    auto stmt = std::make_unique<Stmt>();
    stmt->pos = Off(i_);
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
      stmt->end = stmt->cmd.end = Off(i_);
      if (!ParseTrailingRedirects(*stmt)) return nullptr;
    }
    return stmt;
  }

  bool ParseTrailingRedirects(Stmt& stmt) {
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
      stmt.end = Off(i_);
    }
  }

  static void AppendStmts(Command& cmd, StmtList& stmts) {
    for (auto& stmt : stmts) cmd.items.emplace_back(std::move(stmt));
    stmts.clear();
  }

  // Checks the reserved word that closes a body; bash names the token after
  // an empty body as the error.
  bool ExpectKeyword(std::string_view keyword, const StmtList& body) {
    size_t j = SkipCont(i_);
    if (body.empty() || !MatchKeyword(keyword)) return Unexpected(j);
    return true;
  }

  bool ParseParenCommand(Stmt& stmt) {
    size_t start = i_;
    size_t inner = OpEnd(i_, "((");
    if (inner != kNoPos && ArithCloses(inner)) {
      i_ = inner;
      Word expr;
      if (!ParseArith(expr, ')', start)) return false;
      stmt.cmd.kind = CommandKind::kArith;
      stmt.cmd.pos = Off(start);
      stmt.cmd.items.emplace_back(std::move(expr));
      return true;
    }
    ++i_;
    stmt.cmd.kind = CommandKind::kSubshell;
    stmt.cmd.pos = Off(start);
    StmtList body;
    if (!ParseList(body, Stops{.paren = true})) return false;
    size_t j = SkipCont(i_);
    if (j >= limit_) return MissingClose(start, ")");
    if (body.empty() || src_[j] != ')') return Unexpected(j);
    i_ = j + 1;
    AppendStmts(stmt.cmd, body);
    return true;
  }

  bool ParseBlock(Stmt& stmt, size_t keyword_end) {
    stmt.cmd.kind = CommandKind::kBlock;
    stmt.cmd.pos = Off(SkipCont(i_));
    i_ = keyword_end;
    StmtList body;
    if (!ParseList(body, Stops{.words = kCloseBrace})) return false;
    if (!ExpectKeyword("}", body)) return false;
    AppendStmts(stmt.cmd, body);
    return true;
  }

  bool ParseIf(Stmt& stmt, size_t keyword_end) {
    stmt.cmd.kind = CommandKind::kIf;
    stmt.cmd.pos = Off(SkipCont(i_));
    i_ = keyword_end;
    for (;;) {
      StmtList cond;
      if (!ParseList(cond, Stops{.words = kThen}) || !ExpectKeyword("then", cond)) return false;
      AppendStmts(stmt.cmd, cond);
      StmtList body;
      if (!ParseList(body, Stops{.words = kElseFi})) return false;
      if (body.empty()) return Unexpected(i_);
      AppendStmts(stmt.cmd, body);
      if (!MatchKeyword("elif")) break;
    }
    if (MatchKeyword("else")) {
      StmtList body;
      if (!ParseList(body, Stops{.words = kFi}) || !ExpectKeyword("fi", body)) return false;
      AppendStmts(stmt.cmd, body);
      return true;
    }
    if (!MatchKeyword("fi")) return Unexpected(i_);
    return true;
  }

  bool ParseWhile(Stmt& stmt, size_t keyword_end, CommandKind kind) {
    stmt.cmd.kind = kind;
    stmt.cmd.pos = Off(SkipCont(i_));
    i_ = keyword_end;
    StmtList cond;
    if (!ParseList(cond, Stops{.words = kDo}) || !ExpectKeyword("do", cond)) return false;
    AppendStmts(stmt.cmd, cond);
    StmtList body;
    if (!ParseList(body, Stops{.words = kDone}) || !ExpectKeyword("done", body)) return false;
    AppendStmts(stmt.cmd, body);
    return true;
  }

  bool ParseFor(Stmt& stmt, size_t keyword_end, CommandKind kind) {
    stmt.cmd.kind = kind;
    stmt.cmd.pos = Off(SkipCont(i_));
    i_ = keyword_end;
    SkipBlanks();
    size_t arith = OpEnd(i_, "((");
    if (kind == CommandKind::kFor && arith != kNoPos) {
      size_t start = i_;
      i_ = arith;
      Word expr;
      if (!ParseArith(expr, ')', start)) return false;
      stmt.cmd.items.emplace_back(std::move(expr));
      SkipBlanks();
      if (At(i_) == ';') ++i_;
    } else {
      Word name;
      if (!ParseWord(name, WordMode::kNormal)) return false;
      if (name.parts.empty()) return Unexpected(i_);
      stmt.cmd.name = LiteralText(name);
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
            stmt.cmd.items.emplace_back(std::move(item));
          }
        }
      }
    }
    SkipLinebreaks();
    StmtList body;
    if (MatchKeyword("do")) {
      if (!ParseList(body, Stops{.words = kDone}) || !ExpectKeyword("done", body)) return false;
    } else if (MatchKeyword("{")) {
      if (!ParseList(body, Stops{.words = kCloseBrace}) || !ExpectKeyword("}", body)) return false;
    } else {
      return Unexpected(i_);
    }
    AppendStmts(stmt.cmd, body);
    return true;
  }

  bool ParseCase(Stmt& stmt, size_t keyword_end) {
    stmt.cmd.kind = CommandKind::kCase;
    stmt.cmd.pos = Off(SkipCont(i_));
    i_ = keyword_end;
    SkipBlanks();
    Word subject;
    if (!ParseWord(subject, WordMode::kNormal)) return false;
    if (subject.parts.empty()) return Unexpected(i_);
    stmt.cmd.items.emplace_back(std::move(subject));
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
        if (pattern.parts.empty()) return Unexpected(i_);
        stmt.cmd.items.emplace_back(std::move(pattern));
        SkipBlanks();
        if (AtOp("||") || !MatchOp("|")) break;
      }
      if (!MatchOp(")")) return Unexpected(i_);
      StmtList body;
      if (!ParseList(body, Stops{.case_end = true, .words = kEsac})) return false;
      AppendStmts(stmt.cmd, body);
      SkipBlanks();
      if (MatchOp(";;&") || MatchOp(";;") || MatchOp(";&")) continue;
      if (!AtKeyword("esac")) return Unexpected(i_);
    }
  }

  bool ParseFunctionKeyword(Stmt& stmt, size_t keyword_end) {
    stmt.cmd.kind = CommandKind::kFunction;
    stmt.cmd.pos = Off(SkipCont(i_));
    i_ = keyword_end;
    SkipBlanks();
    Word name;
    if (!ParseWord(name, WordMode::kNormal)) return false;
    if (name.parts.empty()) return Unexpected(i_);
    stmt.cmd.name = LiteralText(name);
    SkipBlanks();
    if (At(SkipCont(i_)) == '(') {
      i_ = SkipCont(i_) + 1;
      SkipBlanks();
      if (!MatchOp(")")) return Unexpected(i_);
    }
    return ParseFunctionBody(stmt);
  }

  bool ParseFunctionBody(Stmt& stmt) {
    SkipLinebreaks();
    if (!AtCompoundStart()) return Unexpected(i_);
    std::unique_ptr<Stmt> body = ParseCommandStmt();
    if (!body) return false;
    stmt.end = stmt.cmd.end = body->end;
    stmt.cmd.items.emplace_back(std::move(body));
    return true;
  }

  bool ParseCoproc(Stmt& stmt, size_t keyword_end) {
    stmt.cmd.kind = CommandKind::kCoproc;
    stmt.cmd.pos = Off(SkipCont(i_));
    stmt.coprocess = true;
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
          stmt.cmd.name = *name;
        } else {
          i_ = save;
        }
      }
    }
    std::unique_ptr<Stmt> body = ParseCommandStmt();
    if (!body) return false;
    stmt.end = stmt.cmd.end = body->end;
    stmt.cmd.items.emplace_back(std::move(body));
    return true;
  }

  // ---- [[ ]] ----

  bool ParseTest(Stmt& stmt, size_t keyword_end) {
    stmt.cmd.kind = CommandKind::kTest;
    stmt.cmd.pos = Off(SkipCont(i_));
    i_ = keyword_end;
    if (!CondOr(stmt.cmd)) return false;
    SkipBlanks();
    if (MatchKeyword("]]")) return true;
    if (SkipCont(i_) >= limit_) return Fail(i_, "unexpected EOF while looking for `]]'");
    return Fail(i_, "syntax error in conditional expression");
  }

  CondTok PeekCond() const {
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

  bool CondOr(Command& cmd) {
    if (!CondAnd(cmd)) return false;
    for (;;) {
      SkipBlanks();
      if (!MatchOp("||")) return true;
      if (!CondAnd(cmd)) return false;
    }
  }

  bool CondAnd(Command& cmd) {
    if (!CondTerm(cmd)) return false;
    for (;;) {
      SkipBlanks();
      if (!MatchOp("&&")) return true;
      if (!CondTerm(cmd)) return false;
    }
  }

  bool CondWord(Command& cmd, WordMode mode) {
    Word word;
    if (!ParseWord(word, mode)) return false;
    if (word.parts.empty()) return Unexpected(i_);
    cmd.items.emplace_back(std::move(word));
    return true;
  }

  // After a complete test, only a connective or the end may follow.
  bool CondAfterTest() {
    SkipBlanks();
    CondTok tok = PeekCond();
    if (tok == CondTok::kEnd || tok == CondTok::kAnd || tok == CondTok::kOr ||
        tok == CondTok::kRParen) {
      return true;
    }
    if (tok == CondTok::kEof) return Fail(i_, "unexpected EOF while looking for `]]'");
    return Fail(i_, "syntax error in conditional expression");
  }

  bool CondTerm(Command& cmd) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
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
        return Fail(i_, fmt::format("unexpected token `{}' in conditional command",
                                    TokenAt(i_)));
    }
    size_t end = 0;
    auto first = PlainWordAt(SkipCont(i_), &end);
    if (first && OneOf(*first, kUnaryTests)) {
      i_ = end;
      SkipBlanks();
      CondTok arg = PeekCond();
      if (arg != CondTok::kWord && arg != CondTok::kNot) {
        return Fail(i_, fmt::format("unexpected argument `{}' to conditional unary operator",
                                    TokenAt(i_)));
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

  // ---- simple commands ----

  static bool IsPlainWord(const Word& word, std::string_view text) {
    if (word.parts.size() != 1 || word.parts[0].kind != PartKind::kLiteral) return false;
    std::string_view raw = word.parts[0].text;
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

  static std::string LiteralText(const Word& word) {
    std::string text;
    for (const WordPart& part : word.parts) text += part.text;
    return text;
  }

  bool StartsProcSubst(size_t j) const {
    return (At(j) == '<' || At(j) == '>') && At(j + 1) == '(';
  }

  bool ParseSimple(Stmt& stmt) {
    Command& cmd = stmt.cmd;
    cmd.kind = CommandKind::kSimple;
    cmd.pos = Off(i_);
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
        if (cmd.kind == CommandKind::kSimple && cmd.args.size() == 1 && cmd.assigns.empty() &&
            stmt.redirs.empty()) {
          return ParseFunctionParens(stmt);
        }
        return Unexpected(i_);
      }
      if (IsMeta(c) && !StartsProcSubst(i_)) break;
      if ((cmd.kind == CommandKind::kSimple && cmd.args.empty()) ||
          cmd.kind == CommandKind::kDeclare) {
        int assignment = AssignmentAt(i_);
        if (assignment < 0) return false;
        if (assignment > 0) {
          Assign assign;
          if (!ParseAssign(assign)) return false;
          cmd.assigns.push_back(std::move(assign));
          end = i_;
          continue;
        }
      }
      Word word;
      if (!ParseWord(word, WordMode::kNormal)) return false;
      if (word.parts.empty()) return Unexpected(i_);
      if (cmd.kind == CommandKind::kSimple && cmd.args.empty() && cmd.assigns.empty() &&
          stmt.redirs.empty()) {
        for (std::string_view keyword : kDeclareWords) {
          if (IsPlainWord(word, keyword)) cmd.kind = CommandKind::kDeclare;
        }
        if (IsPlainWord(word, "let")) cmd.kind = CommandKind::kLet;
      }
      cmd.args.push_back(std::move(word));
      end = i_;
    }
    if (cmd.args.empty() && cmd.assigns.empty() && stmt.redirs.empty()) return Unexpected(i_);
    cmd.end = stmt.end = Off(end);
    return true;
  }

  // name() compound-command
  bool ParseFunctionParens(Stmt& stmt) {
    ++i_;
    SkipBlanks();
    if (!MatchOp(")")) return Unexpected(i_);
    stmt.cmd.kind = CommandKind::kFunction;
    stmt.cmd.name = LiteralText(stmt.cmd.args[0]);
    stmt.cmd.args.clear();
    return ParseFunctionBody(stmt);
  }

  // 1 when an assignment starts at j, 0 when not, -1 on an unclosed subscript.
  int AssignmentAt(size_t j) {
    if (!IsNameStart(At(j))) return 0;
    size_t k = j;
    while (IsNameChar(At(k))) ++k;
    if (At(k) == '[') {
      size_t close = SubscriptEnd(k);
      if (close == kNoPos) {
        MissingClose(k, "]");
        return -1;
      }
      k = close + 1;
    }
    if (At(k) == '=' || (At(k) == '+' && At(k + 1) == '=')) return 1;
    return 0;
  }

  // The index of the "]" that closes the subscript opened at j.
  size_t SubscriptEnd(size_t j) const {
    int depth = 0;
    while (j < limit_) {
      char c = src_[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == '\'' || c == '"') {
        size_t close = SkipQuoted(j);
        if (close == kNoPos) return kNoPos;
        j = close + 1;
        continue;
      }
      if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        return j;
      }
      ++j;
    }
    return kNoPos;
  }

  // The index of the quote closing the quoted text that starts at j.
  size_t SkipQuoted(size_t j) const {
    char quote = src_[j];
    for (++j; j < limit_; ++j) {
      if (src_[j] == quote) return j;
      if (quote == '"' && src_[j] == '\\') ++j;
    }
    return kNoPos;
  }

  bool ParseAssign(Assign& assign) {
    size_t start = i_;
    assign.pos = Off(i_);
    size_t k = i_;
    while (IsNameChar(At(k))) ++k;
    assign.name = std::string(src_.substr(i_, k - i_));
    i_ = k;
    if (At(i_) == '[') {
      assign.has_index = true;
      ++i_;
      if (!ParseBalanced(assign.index.parts, '[', ']', start)) return false;
    }
    if (At(i_) == '+') {
      assign.append = true;
      ++i_;
    }
    ++i_;  // '='
    if (At(i_) == '(') {
      assign.array = true;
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
        if (elem.parts.empty()) return Unexpected(i_);
        assign.elems.push_back(std::move(elem));
      }
    } else if (i_ < limit_ && (!IsMeta(src_[i_]) || StartsProcSubst(i_))) {
      Word value;
      if (!ParseWord(value, WordMode::kNormal)) return false;
      if (!value.parts.empty()) assign.value = std::move(value);
    }
    assign.end = Off(i_);
    return true;
  }

  // ---- redirections and here-documents ----

  // Where the operator of a redirection starting at j begins (after a
  // descriptor number or {name}), or kNoPos.
  size_t RedirectOpAt(size_t j, std::optional<FdLiteral>* fd) const {
    size_t k = j;
    if (IsDigit(At(k))) {
      while (IsDigit(At(k))) ++k;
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

  bool ParseRedirect(Stmt& stmt, size_t op_start, std::optional<FdLiteral> fd) {
    struct OpName {
      std::string_view text;
      RedirOp op;
    };
    static constexpr OpName kOps[] = {
        {"&>>", RedirOp::kAppendAll}, {"&>", RedirOp::kAll},         {"<<<", RedirOp::kHereString},
        {"<<-", RedirOp::kHeredocTabs}, {"<<", RedirOp::kHeredoc},   {"<>", RedirOp::kInOut},
        {"<&", RedirOp::kDupIn},      {"<", RedirOp::kIn},           {">>", RedirOp::kAppend},
        {">&", RedirOp::kDupOut},     {">|", RedirOp::kClobber},     {">", RedirOp::kOut}};
    Redirect redir;
    redir.fd = std::move(fd);
    i_ = op_start;
    redir.op_pos = Off(i_);
    for (const OpName& name : kOps) {
      if (MatchOp(name.text)) {
        redir.op = name.op;
        break;
      }
    }
    SkipBlanks();
    size_t word_start = i_;
    if (!ParseWord(redir.target, WordMode::kNormal)) return false;
    if (redir.target.parts.empty()) return Unexpected(i_);
    redir.end = Off(i_);
    bool heredoc = redir.op == RedirOp::kHeredoc || redir.op == RedirOp::kHeredocTabs;
    stmt.redirs.push_back(std::move(redir));
    if (heredoc) {
      PendingHeredoc pending;
      pending.stmt = &stmt;
      pending.redir = stmt.redirs.size() - 1;
      pending.strip_tabs = stmt.redirs.back().op == RedirOp::kHeredocTabs;
      HeredocDelimiter(src_.substr(word_start, i_ - word_start), &pending.delim, &pending.quoted);
      pending_.push_back(std::move(pending));
    }
    return true;
  }

  // The delimiter word after quote removal; any quoting keeps the body literal.
  static void HeredocDelimiter(std::string_view raw, std::string* delim, bool* quoted) {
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

  void ReadHeredocs() {
    if (pending_.empty() || failed()) return;
    std::vector<PendingHeredoc> pending = std::move(pending_);
    pending_.clear();
    for (PendingHeredoc& doc : pending) {
      size_t body_start = i_;
      size_t body_end = limit_;
      while (i_ < limit_) {
        size_t newline = src_.find('\n', i_);
        size_t line_end = (newline == std::string_view::npos || newline >= limit_) ? limit_ : newline;
        std::string_view line = src_.substr(i_, line_end - i_);
        if (doc.strip_tabs) {
          size_t tabs = line.find_first_not_of('\t');
          line.remove_prefix(tabs == std::string_view::npos ? line.size() : tabs);
        }
        bool last = line_end >= limit_;
        if (line == doc.delim) {
          body_end = i_;
          i_ = last ? limit_ : line_end + 1;
          break;
        }
        i_ = last ? limit_ : line_end + 1;
      }
      doc.stmt->redirs[doc.redir].heredoc = HeredocBody(body_start, body_end, doc.quoted);
    }
  }

  // Here-documents still waiting at the end of the text get what is left,
  // as bash does (it only warns).
  void FinishHeredocs() {
    for (PendingHeredoc& doc : pending_) {
      doc.stmt->redirs[doc.redir].heredoc = HeredocBody(limit_, limit_, doc.quoted);
    }
    pending_.clear();
  }

  Word HeredocBody(size_t start, size_t end, bool quoted) {
    Word word;
    if (start >= end) return word;
    if (!quoted) {
      std::vector<size_t> map;
      if (!map_.empty()) {
        for (size_t k = start; k <= end; ++k) map.push_back(Off(k));
      }
      Parser body(src_.substr(start, end - start), std::move(map), Off(start), depth_);
      // bash reads a body's expansions only when it runs the command, so a
      // body that does not parse is kept as plain text rather than rejected.
      if (body.ParseHeredocText(word)) return word;
      word.parts.clear();
    }
    WordPart text;
    text.kind = PartKind::kLiteral;
    text.pos = Off(start);
    text.end = Off(end);
    text.text = std::string(src_.substr(start, end - start));
    word.parts.push_back(std::move(text));
    return word;
  }

  // ---- words ----

  void AddLiteral(std::vector<WordPart>& parts, size_t start, size_t end) {
    if (start >= end) return;
    if (!parts.empty() && parts.back().kind == PartKind::kLiteral &&
        parts.back().end == Off(start)) {
      parts.back().text.append(src_.substr(start, end - start));
      parts.back().end = Off(end);
      return;
    }
    WordPart part;
    part.kind = PartKind::kLiteral;
    part.pos = Off(start);
    part.end = Off(end);
    part.text = std::string(src_.substr(start, end - start));
    parts.push_back(std::move(part));
  }

  void FlushLiteral(std::vector<WordPart>& parts, size_t& lit) {
    if (lit == kNoPos) return;
    AddLiteral(parts, lit, i_);
    lit = kNoPos;
  }

  bool ParseWord(Word& word, WordMode mode) {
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
        FlushLiteral(word.parts, lit);
        ok = ParseSingleQuoted(word.parts);
      } else if (c == '"') {
        FlushLiteral(word.parts, lit);
        ok = ParseDoubleQuoted(word.parts, /*dollar=*/false);
      } else if (c == '`') {
        FlushLiteral(word.parts, lit);
        ok = ParseBackquote(word.parts, /*in_dquote=*/false);
      } else if (c == '$') {
        FlushLiteral(word.parts, lit);
        ok = ParseDollar(word.parts, /*in_dquote=*/false);
      } else if (StartsProcSubst(i_)) {
        FlushLiteral(word.parts, lit);
        ok = ParseProcSubst(word.parts);
      } else if (mode == WordMode::kNormal && IsExtGlobChar(c) && At(i_ + 1) == '(') {
        FlushLiteral(word.parts, lit);
        ok = ParseExtGlob(word.parts);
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
    FlushLiteral(word.parts, lit);
    return true;
  }

  bool ParseSingleQuoted(std::vector<WordPart>& parts) {
    size_t start = i_;
    size_t close = src_.find('\'', i_ + 1);
    if (close == std::string_view::npos || close >= limit_) return MissingClose(start, "'");
    WordPart part;
    part.kind = PartKind::kSingleQuoted;
    part.pos = Off(start);
    part.end = Off(close + 1);
    part.text = std::string(src_.substr(start + 1, close - start - 1));
    parts.push_back(std::move(part));
    i_ = close + 1;
    return true;
  }

  bool ParseAnsiC(std::vector<WordPart>& parts) {
    size_t start = i_;
    size_t j = i_ + 2;
    while (j < limit_ && src_[j] != '\'') j += src_[j] == '\\' ? 2 : 1;
    if (j >= limit_) return MissingClose(start, "'");
    WordPart part;
    part.kind = PartKind::kSingleQuoted;
    part.dollar = true;
    part.pos = Off(start);
    part.end = Off(j + 1);
    part.text = std::string(src_.substr(start + 2, j - start - 2));
    parts.push_back(std::move(part));
    i_ = j + 1;
    return true;
  }

  bool ParseDoubleQuoted(std::vector<WordPart>& parts, bool dollar) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
    size_t start = i_;
    i_ += dollar ? 2 : 1;
    WordPart part;
    part.kind = PartKind::kDoubleQuoted;
    part.dollar = dollar;
    part.pos = Off(start);
    size_t lit = kNoPos;
    for (;;) {
      if (i_ >= limit_) return MissingClose(start, "\"");
      char c = src_[i_];
      if (c == '"') {
        FlushLiteral(part.parts, lit);
        ++i_;
        break;
      }
      if (c == '\\') {
        if (lit == kNoPos) lit = i_;
        i_ = std::min(i_ + 2, limit_);
        continue;
      }
      if (c == '$' && At(i_ + 1) != '"' && At(i_ + 1) != '\'') {
        FlushLiteral(part.parts, lit);
        if (!ParseDollar(part.parts, /*in_dquote=*/true)) return false;
        continue;
      }
      if (c == '`') {
        FlushLiteral(part.parts, lit);
        if (!ParseBackquote(part.parts, /*in_dquote=*/true)) return false;
        continue;
      }
      if (lit == kNoPos) lit = i_;
      ++i_;
    }
    part.end = Off(i_);
    parts.push_back(std::move(part));
    return true;
  }

  // Reads what follows a "$": an expansion, or a plain "$".
  bool ParseDollar(std::vector<WordPart>& parts, bool in_dquote) {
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
        if (At(i_ + 2) == '(' && ArithCloses(i_ + 3)) return ParseArithExp(parts);
        return ParseCmdSubst(parts);
      case '{':
        return ParseParamBraces(parts);
      case '[':
        return ParseArithBracket(parts);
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

  void AddParam(std::vector<WordPart>& parts, size_t start, size_t end) {
    WordPart part;
    part.kind = PartKind::kParamExp;
    part.pos = Off(start);
    part.end = Off(end);
    part.text = std::string(src_.substr(start, end - start));
    parts.push_back(std::move(part));
    i_ = end;
  }

  // Whether the "((" whose inside starts at j closes with "))" at its own
  // level, which makes it arithmetic; otherwise it is a nested subshell or
  // command substitution. Decided by a scan of quotes and parentheses so that
  // nothing is parsed twice.
  bool ArithCloses(size_t j) const {
    int depth = 0;
    while (j < limit_) {
      char c = src_[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == '\'' || c == '"') {
        size_t close = SkipQuoted(j);
        if (close == kNoPos) return false;
        j = close + 1;
        continue;
      }
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth == 0) return OpEnd(j + 1, ")") != kNoPos;
        --depth;
      }
      ++j;
    }
    return false;
  }

  // Reads arithmetic text up to its closing "))" (close ')') or "]" (close
  // ']'); quotes and expansions inside become parts.
  bool ParseArith(Word& expr, char close, size_t start) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
    char open = close == ')' ? '(' : '[';
    int depth = 0;
    size_t lit = kNoPos;
    for (;;) {
      if (i_ >= limit_) return MissingClose(start, close == ')' ? ")" : "]");
      char c = src_[i_];
      if (c == close && depth == 0) {
        FlushLiteral(expr.parts, lit);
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
      bool ok = true;
      if (c == '\\') {
        if (lit == kNoPos) lit = i_;
        i_ = std::min(i_ + 2, limit_);
        continue;
      } else if (c == '\'') {
        FlushLiteral(expr.parts, lit);
        ok = ParseSingleQuoted(expr.parts);
      } else if (c == '"') {
        FlushLiteral(expr.parts, lit);
        ok = ParseDoubleQuoted(expr.parts, false);
      } else if (c == '$') {
        FlushLiteral(expr.parts, lit);
        ok = ParseDollar(expr.parts, false);
      } else if (c == '`') {
        FlushLiteral(expr.parts, lit);
        ok = ParseBackquote(expr.parts, false);
      } else {
        if (lit == kNoPos) lit = i_;
        ++i_;
        continue;
      }
      if (!ok) return false;
    }
  }

  bool ParseArithExp(std::vector<WordPart>& parts) {
    size_t start = i_;
    i_ += 3;
    Word expr;
    if (!ParseArith(expr, ')', start)) return false;
    WordPart part;
    part.kind = PartKind::kArithExp;
    part.pos = Off(start);
    part.end = Off(i_);
    part.text = std::string(src_.substr(start + 3, i_ - start - 5));
    part.parts = std::move(expr.parts);
    parts.push_back(std::move(part));
    return true;
  }

  bool ParseArithBracket(std::vector<WordPart>& parts) {
    size_t start = i_;
    i_ += 2;
    Word expr;
    if (!ParseArith(expr, ']', start)) return false;
    WordPart part;
    part.kind = PartKind::kArithExp;
    part.pos = Off(start);
    part.end = Off(i_);
    part.text = std::string(src_.substr(start + 2, i_ - start - 3));
    part.parts = std::move(expr.parts);
    parts.push_back(std::move(part));
    return true;
  }

  bool ParseCmdSubst(std::vector<WordPart>& parts) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
    size_t start = i_;
    i_ += 2;
    WordPart part;
    part.kind = PartKind::kCmdSubst;
    part.pos = Off(start);
    if (!ParseList(part.stmts, Stops{.paren = true})) return false;
    size_t j = SkipCont(i_);
    if (j >= limit_) return MissingClose(start, ")");
    if (src_[j] != ')') return Unexpected(j);
    i_ = j + 1;
    part.end = Off(i_);
    parts.push_back(std::move(part));
    return true;
  }

  bool ParseProcSubst(std::vector<WordPart>& parts) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
    size_t start = i_;
    WordPart part;
    part.kind = PartKind::kProcSubst;
    part.output = src_[i_] == '>';
    part.pos = Off(start);
    i_ += 2;
    if (!ParseList(part.stmts, Stops{.paren = true})) return false;
    size_t j = SkipCont(i_);
    if (j >= limit_) return MissingClose(start, ")");
    if (src_[j] != ')') return Unexpected(j);
    i_ = j + 1;
    part.end = Off(i_);
    parts.push_back(std::move(part));
    return true;
  }

  bool ParseParamBraces(std::vector<WordPart>& parts) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
    size_t start = i_;
    i_ += 2;
    WordPart part;
    part.kind = PartKind::kParamExp;
    part.pos = Off(start);
    size_t lit = kNoPos;
    for (;;) {
      if (i_ >= limit_) return MissingClose(start, "}");
      char c = src_[i_];
      bool ok = true;
      if (c == '}') {
        FlushLiteral(part.parts, lit);
        ++i_;
        break;
      }
      if (c == '\\') {
        if (lit == kNoPos) lit = i_;
        i_ = std::min(i_ + 2, limit_);
        continue;
      } else if (c == '\'') {
        FlushLiteral(part.parts, lit);
        ok = ParseSingleQuoted(part.parts);
      } else if (c == '"') {
        FlushLiteral(part.parts, lit);
        ok = ParseDoubleQuoted(part.parts, false);
      } else if (c == '$') {
        FlushLiteral(part.parts, lit);
        ok = ParseDollar(part.parts, false);
      } else if (c == '`') {
        FlushLiteral(part.parts, lit);
        ok = ParseBackquote(part.parts, false);
      } else {
        if (lit == kNoPos) lit = i_;
        ++i_;
        continue;
      }
      if (!ok) return false;
    }
    part.end = Off(i_);
    part.text = std::string(src_.substr(start, i_ - start));
    parts.push_back(std::move(part));
    return true;
  }

  bool ParseExtGlob(std::vector<WordPart>& parts) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
    size_t start = i_;
    i_ += 2;
    WordPart part;
    part.kind = PartKind::kExtGlob;
    part.pos = Off(start);
    if (!ParseBalanced(part.parts, '(', ')', start)) return false;
    part.end = Off(i_);
    part.text = std::string(src_.substr(start, i_ - start));
    parts.push_back(std::move(part));
    return true;
  }

  // Reads parts up to the close that balances an already consumed open.
  bool ParseBalanced(std::vector<WordPart>& parts, char open, char close, size_t start) {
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
      bool ok = true;
      if (c == '\\') {
        if (lit == kNoPos) lit = i_;
        i_ = std::min(i_ + 2, limit_);
        continue;
      } else if (c == '\'') {
        FlushLiteral(parts, lit);
        ok = ParseSingleQuoted(parts);
      } else if (c == '"') {
        FlushLiteral(parts, lit);
        ok = ParseDoubleQuoted(parts, false);
      } else if (c == '$') {
        FlushLiteral(parts, lit);
        ok = ParseDollar(parts, false);
      } else if (c == '`') {
        FlushLiteral(parts, lit);
        ok = ParseBackquote(parts, false);
      } else {
        if (lit == kNoPos) lit = i_;
        ++i_;
        continue;
      }
      if (!ok) return false;
    }
  }

  // `...`: the text up to the closing backquote is unescaped (\$, \`, \\ and,
  // inside double quotes, \") and parsed on its own, keeping the offsets of
  // the original bytes.
  bool ParseBackquote(std::vector<WordPart>& parts, bool in_dquote) {
    Nest nest(*this, i_);
    if (!nest.ok()) return false;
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
    part.kind = PartKind::kCmdSubst;
    part.backquotes = true;
    part.pos = Off(start);
    part.end = Off(i_);
    File file;
    if (!inner.ParseFile(file)) {
      if (!failure_) failure_ = inner.failure();
      return false;
    }
    part.stmts = std::move(file.stmts);
    parts.push_back(std::move(part));
    return true;
  }

  std::string_view src_;
  size_t limit_;
  std::vector<size_t> map_;  // original offsets of src_ bytes; empty: base_ + index
  size_t base_;
  int depth_;
  size_t i_ = 0;
  std::optional<Failure> failure_;
  std::vector<PendingHeredoc> pending_;
};

}  // namespace

base::Result<File> Parse(std::string_view text) {
  Parser parser(text, {}, 0, 0);
  File file;
  if (parser.ParseFile(file)) return file;
  const Failure& failure = *parser.failure();
  size_t offset = std::min(failure.offset, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return base::Fail(base::Make<SyntaxError>(offset, line, offset - line_start + 1, failure.text));
}

}  // namespace quillmar::shellparse
