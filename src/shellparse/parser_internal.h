// The recursive-descent reader behind Parse (parser.h), one class whose
// parts live in files of their own: tokens and positions (parser_tokens.cc),
// lists, statements and compound commands (parser_statements.cc), [[ ]]
// conditions (parser_conditions.cc), redirections and here-documents
// (parser_heredocs.cc), and words, quotes and expansions (parser_words.cc).
// Internal to this package.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "shellparse/parser.h"
#include "shellparse/syntax.h"

namespace quillmar::shellparse::detail {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that end an unquoted word.
inline bool IsMeta(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '|':
    case '&':
    case ';':
    case '(':
    case ')':
    case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

inline bool IsNameStart(char c) { return base::IsAsciiAlpha(c) || c == '_'; }
inline bool IsNameChar(char c) { return IsNameStart(c) || base::IsAsciiDigit(c); }
inline bool IsExtGlobChar(char c) {
  return c == '@' || c == '*' || c == '+' || c == '?' || c == '!';
}

template <size_t N>
bool OneOf(std::string_view word, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), word) != std::end(set);
}

// Where a list of statements ends besides the end of the text.
struct Stops {
  bool Paren = false;    // ")" of a subshell or substitution
  bool CaseEnd = false;  // ";;", ";&" or ";;&" of a case item
  std::span<const std::string_view> Words;
};

enum class WordMode { kNormal, kRegex };

enum class CondTok {
  kEnd,
  kAnd,
  kOr,
  kNot,
  kLParen,
  kRParen,
  kLess,
  kGreater,
  kWord,
  kNewline,
  kEof,
  kBad
};

struct ParseFailure {
  size_t Offset = 0;
  std::string Text;
};

struct PendingHeredoc {
  Stmt* Stmt = nullptr;  // statements live on the heap, so the pointer stays valid
  size_t Redir = 0;
  std::string Delim;
  bool Quoted = false;
  bool StripTabs = false;
};

class Parser {
 public:
  // src is the text to read; map holds the original offset of each of its
  // bytes (empty: base plus the index); depth is the nesting already used.
  Parser(std::string_view src, std::vector<size_t> map, size_t base, int depth)
      : src_(src), limit_(src.size()), map_(std::move(map)), base_(base), depth_(depth) {}

  // Reads the whole text as a list of statements (parser.cc).
  bool ParseFile(File& file);
  // Reads the whole text as the body of an unquoted here-document.
  bool ParseHeredocText(Word& word);

  const std::optional<ParseFailure>& Failure() const { return failure_; }

 private:
  // Counts one level of nesting for as long as it lives.
  class Nest {
   public:
    Nest(Parser& parser, size_t at) : parser_(parser) {
      ok_ = ++parser_.depth_ <= kMaxNesting;
      if (!ok_) parser_.Fail(at, "nesting too deep");
    }
    ~Nest() { --parser_.depth_; }
    bool Ok() const { return ok_; }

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
    if (!failure_) failure_ = ParseFailure{Off(j), std::move(text)};
    return false;
  }
  bool Failed() const { return failure_.has_value(); }

  // ---- tokens (parser_tokens.cc) ----

  std::string TokenAt(size_t j) const;
  bool Unexpected(size_t j);
  bool MissingClose(size_t start, std::string_view close);

  // The end of op when the text at j spells it, line continuations allowed
  // between its characters; kNoPos otherwise.
  size_t OpEnd(size_t j, std::string_view op) const;
  bool AtOp(std::string_view op) const { return OpEnd(i_, op) != kNoPos; }
  bool MatchOp(std::string_view op);

  void SkipBlanks();
  void SkipComment();
  // Skips blanks, comments and newlines; each newline lets pending
  // here-documents read their bodies.
  void SkipLinebreaks();

  // The unquoted word at j when it has no quoting or expansion (what reserved
  // words and names look like), with its end; nullopt otherwise, and for
  // words too long to be a reserved word or a coprocess name.
  std::optional<std::string> PlainWordAt(size_t j, size_t* end) const;
  bool AtKeyword(std::string_view keyword) const;
  bool MatchKeyword(std::string_view keyword);

  bool StartsProcSubst(size_t j) const {
    return (At(j) == '<' || At(j) == '>') && At(j + 1) == '(';
  }
  // The index of the quote closing the quoted text that starts at j.
  size_t SkipQuoted(size_t j) const;

  // ---- lists, statements and commands (parser_statements.cc) ----

  bool AtCompoundStart() const;
  // True where a "!" or "time" may stand alone.
  bool AtPipelineEnd() const;
  bool AtListStop(const Stops& stops) const;

  bool ParseList(StmtList& out, const Stops& stops);
  static std::unique_ptr<Stmt> Join(BinaryOp op, std::unique_ptr<Stmt> left,
                                    std::unique_ptr<Stmt> right);
  std::unique_ptr<Stmt> ParseAndOr();
  // A pipeline with its optional "!" and "time" prefixes.
  std::unique_ptr<Stmt> ParsePipelineCommand();
  std::unique_ptr<Stmt> ParseTime(size_t keyword_end);
  std::unique_ptr<Stmt> ParsePipeline();
  std::unique_ptr<Stmt> ParseCommandStmt();
  bool ParseTrailingRedirects(Stmt& stmt);
  static void AppendStmts(Command& cmd, StmtList& stmts);

  // Checks the reserved word that closes a body; bash names the token after
  // an empty body as the error.
  bool ExpectKeyword(std::string_view keyword, const StmtList& body);
  bool ParseParenCommand(Stmt& stmt);
  bool ParseBlock(Stmt& stmt, size_t keyword_end);
  bool ParseIf(Stmt& stmt, size_t keyword_end);
  bool ParseWhile(Stmt& stmt, size_t keyword_end, CommandKind kind);
  bool ParseFor(Stmt& stmt, size_t keyword_end, CommandKind kind);
  bool ParseCase(Stmt& stmt, size_t keyword_end);
  bool ParseFunctionKeyword(Stmt& stmt, size_t keyword_end);
  bool ParseFunctionBody(Stmt& stmt);
  bool ParseCoproc(Stmt& stmt, size_t keyword_end);

  static bool IsPlainWord(const Word& word, std::string_view text);
  static std::string LiteralText(const Word& word);
  bool ParseSimple(Stmt& stmt);
  // name() compound-command
  bool ParseFunctionParens(Stmt& stmt);
  // 1 when an assignment starts at j, 0 when not, -1 on an unclosed subscript.
  int AssignmentAt(size_t j);
  // The index of the close that ends the bracket level whose inside starts
  // at j (inner open and close pairs, quotes and backslash escapes skipped),
  // or kNoPos. A scan that parses nothing, to decide how to parse.
  size_t MatchingClose(size_t j, char open, char close) const;
  bool ParseAssign(Assign& assign);

  // ---- [[ ]] (parser_conditions.cc) ----

  bool ParseTest(Stmt& stmt, size_t keyword_end);
  CondTok PeekCond() const;
  bool CondOr(Command& cmd);
  bool CondAnd(Command& cmd);
  bool CondWord(Command& cmd, WordMode mode);
  // After a complete test, only a connective or the end may follow.
  bool CondAfterTest();
  bool CondTerm(Command& cmd);

  // ---- redirections and here-documents (parser_heredocs.cc) ----

  // Where the operator of a redirection starting at j begins (after a
  // descriptor number or {name}), or kNoPos.
  size_t RedirectOpAt(size_t j, std::optional<FdLiteral>* fd) const;
  bool ParseRedirect(Stmt& stmt, size_t op_start, std::optional<FdLiteral> fd);
  // The delimiter word after quote removal; any quoting keeps the body literal.
  static void HeredocDelimiter(std::string_view raw, std::string* delim, bool* quoted);
  void ReadHeredocs();
  // Here-documents still waiting at the end of the text get what is left,
  // as bash does (it only warns).
  void FinishHeredocs();
  Word HeredocBody(size_t start, size_t end, bool quoted);

  // ---- words (parser_words.cc) ----

  void AddLiteral(std::vector<WordPart>& parts, size_t start, size_t end);
  void FlushLiteral(std::vector<WordPart>& parts, size_t& lit);
  bool ParseWord(Word& word, WordMode mode);
  // One step through a word nested in an expansion or a balanced group: a
  // backslash pair or a plain byte joins the literal pending at lit; a quote,
  // "$" or "`" ends it and its part is parsed. False on a syntax error.
  bool ParseNestedWordStep(std::vector<WordPart>& parts, size_t& lit);
  bool ParseSingleQuoted(std::vector<WordPart>& parts);
  bool ParseAnsiC(std::vector<WordPart>& parts);
  bool ParseDoubleQuoted(std::vector<WordPart>& parts, bool dollar);
  // Reads what follows a "$": an expansion, or a plain "$".
  bool ParseDollar(std::vector<WordPart>& parts, bool in_dquote);
  void AddParam(std::vector<WordPart>& parts, size_t start, size_t end);

  // Whether the "((" whose inside starts at j closes with "))" at its own
  // level, which makes it arithmetic; otherwise it is a nested subshell or
  // command substitution. Decided by a scan of quotes and parentheses so that
  // nothing is parsed twice.
  bool ArithCloses(size_t j) const;
  // Reads arithmetic text up to its closing "))" (close ')') or "]" (close
  // ']'); quotes and expansions inside become parts.
  bool ParseArith(Word& expr, char close, size_t start);
  // "$((...))" (close ')') or "$[...]" (close ']') as one part.
  bool ParseArithExp(std::vector<WordPart>& parts, char close);
  bool ParseCmdSubst(std::vector<WordPart>& parts);
  bool ParseProcSubst(std::vector<WordPart>& parts);
  bool ParseParamBraces(std::vector<WordPart>& parts);
  bool ParseExtGlob(std::vector<WordPart>& parts);
  // Reads parts up to the close that balances an already consumed open.
  bool ParseBalanced(std::vector<WordPart>& parts, char open, char close, size_t start);
  // `...`: the text up to the closing backquote is unescaped (\$, \`, \\ and,
  // inside double quotes, \") and parsed on its own, keeping the offsets of
  // the original bytes.
  bool ParseBackquote(std::vector<WordPart>& parts, bool in_dquote);

  std::string_view src_;
  size_t limit_;
  std::vector<size_t> map_;  // original offsets of src_ bytes; empty: base_ + index
  size_t base_;
  int depth_;
  size_t i_ = 0;
  std::optional<ParseFailure> failure_;
  std::vector<PendingHeredoc> pending_;
};

}  // namespace quillmar::shellparse::detail
