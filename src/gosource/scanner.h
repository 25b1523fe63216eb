// The tokens of a Go source file, with the language's automatic semicolons,
// for the declaration reader (top_level.h). Comments come apart from the
// tokens so that doc comments can be found by position; every token is a
// byte span of the text it was scanned from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillmar::gosource {

enum class TokenKind : std::uint8_t {
  kIdent,
  kKeyword,
  kNumber,
  kRune,
  kString,  // interpreted or raw
  kOperator,
  kSemicolon,  // written, or inserted at a line end or the end of the text
  kComment,
  kEof,
};

struct Token {
  TokenKind Kind = TokenKind::kEof;
  size_t Pos = 0;  // first byte
  size_t End = 0;  // just after the last byte; Pos for an inserted semicolon
  std::string_view Text;

  bool Is(TokenKind kind, std::string_view text) const { return Kind == kind && Text == text; }
  bool IsOp(std::string_view op) const { return Is(TokenKind::kOperator, op); }
  bool IsKeyword(std::string_view word) const { return Is(TokenKind::kKeyword, word); }
};

struct Scanned {
  std::vector<Token> Tokens;  // ends with one kEof token
  std::vector<Token> Comments;
};

// The tokens of src. A leading byte-order mark is skipped. Text the
// language's scanner refuses is an error "line:column: message": bytes that
// are not UTF-8, a NUL byte, an unterminated comment, string or rune, a
// character outside every token. Letters and digits beyond ASCII are taken
// as identifier characters without checking their Unicode class. On an
// error, fault_pos (when given) receives the byte offset it names.
[[nodiscard]] base::Result<Scanned> Scan(std::string_view src, size_t* fault_pos = nullptr);

// Line numbers (from 1) of byte offsets into one text.
class LineIndex {
 public:
  explicit LineIndex(std::string_view src);
  int LineOf(size_t pos) const;
  int ColumnOf(size_t pos) const;  // bytes from the line start, from 1

 private:
  std::vector<size_t> starts_;
};

}  // namespace quillmar::gosource
