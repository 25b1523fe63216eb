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
  kSingleQuoted,  // '...' (and $'...' with dollar set): the text between the quotes
  kDoubleQuoted,  // "..." (and $"..." with dollar set): inner parts
  kParamExp,      // $name, ${...}
  kCmdSubst,      // $(...) or `...`
  kArithExp,      // $((...)) or $[...]
  kProcSubst,     // <(...) or >(...)
  kExtGlob,       // @(...), *(...), +(...), ?(...), !(...)
  kBraceExp,      // {a,b} or {1..3}, made only by SplitBraces
};

struct WordPart {
  PartKind kind = PartKind::kLiteral;
  size_t pos = 0;
  size_t end = 0;
  // kLiteral: the raw text. kSingleQuoted: the text between the quotes.
  // kParamExp, kArithExp, kExtGlob: the source text of the expansion.
  std::string text;
  bool dollar = false;      // $'...' or $"..."
  bool backquotes = false;  // `...` form of a command substitution
  bool temp_file = false;   // mksh ${ ...;} form; never set for bash
  bool reply_var = false;   // mksh ${|...;} form; never set for bash
  bool output = false;      // >(...) rather than <(...)
  bool sequence = false;    // {1..3} rather than {a,b}
  // kDoubleQuoted: the inner parts. kParamExp, kArithExp, kExtGlob: the
  // quoted and expanded parts found inside, for walking.
  std::vector<WordPart> parts;
  // kCmdSubst, kProcSubst: the statements.
  StmtList stmts;
  // kBraceExp: the alternatives (for a sequence, the two ends and the step).
  std::vector<Word> elems;
};

struct Word {
  std::vector<WordPart> parts;
  size_t Pos() const { return parts.empty() ? kNoPos : parts.front().pos; }
  size_t End() const { return parts.empty() ? kNoPos : parts.back().end; }
};

struct Assign {
  size_t pos = 0;
  size_t end = 0;
  std::string name;
  bool append = false;  // NAME+=value
  bool naked = false;   // NAME without '=' (declare arguments)
  bool has_index = false;
  Word index;                 // a[i]=: the subscript
  std::optional<Word> value;  // absent for NAME= and for naked names
  bool array = false;         // NAME=(...)
  std::vector<Word> elems;    // the array elements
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

const char* RedirOpText(RedirOp op);

struct FdLiteral {
  std::string text;  // digits, or {name}
  size_t pos = 0;
};

struct Redirect {
  RedirOp op = RedirOp::kOut;
  size_t op_pos = 0;
  size_t end = 0;
  std::optional<FdLiteral> fd;
  Word target;
  std::optional<Word> heredoc;  // the body, for << and <<- only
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

const char* BinaryOpText(BinaryOp op);

// One child of a compound command: a word (loop items, case patterns,
// [[ ]] operands, the (( )) expression) or a statement of a body.
using Item = std::variant<Word, std::unique_ptr<Stmt>>;

struct Command {
  CommandKind kind = CommandKind::kSimple;
  size_t pos = 0;
  size_t end = 0;
  // kSimple: leading assignments and argument words. kDeclare: the keyword
  // and option words in args, the NAME[=value] arguments in assigns.
  // kLet: the keyword and the expressions in args.
  std::vector<Assign> assigns;
  std::vector<Word> args;
  // kBinary.
  BinaryOp op = BinaryOp::kAnd;
  std::unique_ptr<Stmt> left;
  std::unique_ptr<Stmt> right;
  // Function, loop variable or coprocess name.
  std::string name;
  // Compound commands: words and statements in source order.
  std::vector<Item> items;
};

struct Stmt {
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  // Long && and | chains nest deeply on the left; the destructor takes them
  // apart without recursion.
  ~Stmt();

  Command cmd;
  bool negated = false;
  bool background = false;
  bool coprocess = false;
  bool disown = false;  // &| and &! terminators; never set for bash
  std::vector<Redirect> redirs;
  size_t pos = 0;
  size_t end = 0;  // past the terminator when there is one
  size_t terminator = kNoPos;
};

struct File {
  StmtList stmts;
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
