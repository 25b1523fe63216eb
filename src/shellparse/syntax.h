// The syntax tree of a bash command line, as the parser builds it, and a walk
// over it. Every analysis of command text (static words, approval features,
// effect classification, permission matching) reads this tree; nothing here
// evaluates or runs anything.
//
// Positions are byte offsets into the parsed text. Text read from inside
// backquotes is unescaped before it is parsed, so its nodes carry the offsets
// of the corresponding bytes of the original text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmar::shellparse {

// An offset that has no place in the source. Readers treat it as 0.
inline constexpr size_t kNoPos = static_cast<size_t>(-1);

struct Stmt;
struct Word;
using StmtList = std::vector<std::unique_ptr<Stmt>>;

enum class PartKind : uint8_t {
  kLiteral,       // raw text, backslashes included
  kSingleQuoted,  // '...' (and $'...' with Dollar set): the text between the quotes
  kDoubleQuoted,  // "..." (and $"..." with Dollar set): inner parts
  kParamExp,      // $name, ${...}
  kCmdSubst,      // $(...) or `...`
  kArithExp,      // $((...)) or $[...]
  kProcSubst,     // <(...) or >(...)
  kExtGlob,       // @(...), *(...), +(...), ?(...), !(...)
  kBraceExp,      // {a,b} or {1..3}, made only by SplitBraces
};

struct WordPart {
  PartKind Kind = PartKind::kLiteral;
  size_t Pos = 0;
  size_t End = 0;
  // kLiteral: the raw text. kSingleQuoted: the text between the quotes.
  // kParamExp, kArithExp, kExtGlob: the source text of the expansion.
  std::string Text;
  bool Dollar = false;      // $'...' or $"..."
  bool Backquotes = false;  // `...` form of a command substitution
  bool TempFile = false;    // mksh ${ ...;} form; never set for bash
  bool ReplyVar = false;    // mksh ${|...;} form; never set for bash
  bool Output = false;      // >(...) rather than <(...)
  bool Sequence = false;    // {1..3} rather than {a,b}
  // kDoubleQuoted: the inner parts. kParamExp, kArithExp, kExtGlob: the
  // quoted and expanded parts found inside, for walking.
  std::vector<WordPart> Parts;
  // kCmdSubst, kProcSubst: the statements.
  StmtList Stmts;
  // kBraceExp: the alternatives (for a sequence, the two ends and the step).
  std::vector<Word> Elems;
};

struct Word {
  std::vector<WordPart> Parts;
  size_t Pos() const { return Parts.empty() ? kNoPos : Parts.front().Pos; }
  size_t End() const { return Parts.empty() ? kNoPos : Parts.back().End; }
};

struct Assign {
  size_t Pos = 0;
  size_t End = 0;
  std::string Name;
  bool Append = false;  // NAME+=value
  bool Naked = false;   // NAME without '=' (declare arguments)
  bool HasIndex = false;
  Word Index;                 // a[i]=: the subscript
  std::optional<Word> Value;  // absent for NAME= and for naked names
  bool Array = false;         // NAME=(...)
  std::vector<Word> Elems;    // the array elements
};

enum class RedirOp : uint8_t {
  kOut,              // >
  kAppend,           // >>
  kIn,               // <
  kInOut,            // <>
  kDupIn,            // <&
  kDupOut,           // >&
  kClobber,          // >|
  kAppendClobber,    // >>| (never produced for bash)
  kHeredoc,          // <<
  kHeredocTabs,      // <<-
  kHereString,       // <<<
  kAll,              // &>
  kAllClobber,       // &>| (never produced for bash)
  kAppendAll,        // &>>
  kAppendAllClobber  // &>>| (never produced for bash)
};

// The operator as written: ">", ">>", "<<-", "&>>", ...
const char* RedirOpText(RedirOp op);
// Whether op sends output to its target as a file (">", ">>", "&>" and their
// clobbering forms); descriptor duplications and inputs do not.
bool IsFileOutputRedirect(RedirOp op);

struct FdLiteral {
  std::string Text;  // digits, or {name}
  size_t Pos = 0;
};

struct Redirect {
  RedirOp Op = RedirOp::kOut;
  size_t OpPos = 0;
  size_t End = 0;
  std::optional<FdLiteral> Fd;
  Word Target;
  std::optional<Word> Heredoc;  // the body, for << and <<- only
};

enum class CommandKind : uint8_t {
  kSimple,
  kBinary,
  kSubshell,
  kBlock,
  kIf,
  kWhile,
  kUntil,
  kFor,
  kSelect,
  kCase,
  kFunction,
  kTest,   // [[ ... ]]
  kArith,  // (( ... ))
  kDeclare,
  kLet,
  kTime,
  kCoproc,
};

enum class BinaryOp : uint8_t { kAnd, kOr, kPipe, kPipeAll };

// "&&", "||", "|" or "|&".
const char* BinaryOpText(BinaryOp op);

// One child of a compound command: a word (loop items, case patterns,
// [[ ]] operands, the (( )) expression) or a statement of a body.
using Item = std::variant<Word, std::unique_ptr<Stmt>>;

struct Command {
  CommandKind Kind = CommandKind::kSimple;
  size_t Pos = 0;
  size_t End = 0;
  // kSimple: leading assignments and argument words. kDeclare: the keyword
  // and option words in args, the NAME[=value] arguments in assigns.
  // kLet: the keyword and the expressions in args.
  std::vector<Assign> Assigns;
  std::vector<Word> Args;
  // kBinary.
  BinaryOp Op = BinaryOp::kAnd;
  std::unique_ptr<Stmt> Left;
  std::unique_ptr<Stmt> Right;
  // Function, loop variable or coprocess name.
  std::string Name;
  // Compound commands: words and statements in source order.
  std::vector<Item> Items;
};

struct Stmt {
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  // Long && and | chains nest deeply on the left; the destructor takes them
  // apart without recursion.
  ~Stmt();

  Command Cmd;
  bool Negated = false;
  bool Background = false;
  bool Coprocess = false;
  bool Disown = false;  // &| and &! terminators; never set for bash
  std::vector<Redirect> Redirs;
  size_t Pos = 0;
  size_t End = 0;  // past the terminator when there is one
  size_t Terminator = kNoPos;
};

struct File {
  StmtList Stmts;
};

// ---- walking -------------------------------------------------------------

using Node = std::variant<const Stmt*, const Command*, const Word*, const WordPart*,
                          const Assign*, const Redirect*>;

enum class WalkAction : uint8_t {
  kDescend,       // visit the node's children
  kSkipChildren,  // go on with the next sibling
  kStop,          // end the walk
};

// Visits every node in source order, depth first, without recursion.
void Walk(const File& file, const std::function<WalkAction(const Node&)>& visit);
void Walk(const Stmt& stmt, const std::function<WalkAction(const Node&)>& visit);
void Walk(const Word& word, const std::function<WalkAction(const Node&)>& visit);

}  // namespace quillmar::shellparse
