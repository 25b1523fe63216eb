// The bash syntax parser: reads a whole command line in the bash dialect
// (with extended globs enabled) into a syntax tree, discarding comments.
// Nothing is expanded or run. Input that bash would reject as unbalanced or
// malformed is an error, and so is nesting deeper than kMaxNesting, which
// keeps the parser's own recursion bounded whatever the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "shellparse/syntax.h"

namespace quillmar::shellparse {

// Nested constructs (commands, substitutions, quotes, expansions) allowed
// inside one another before the parser gives up.
inline constexpr int kMaxNesting = 128;

// A syntax error: "line:column: message", with the byte offset kept.
class SyntaxError : public base::ErrorBase {
 public:
  SyntaxError(size_t offset, size_t line, size_t column, std::string text)
      : offset_(offset), line_(line), column_(column), text_(std::move(text)) {}
  // "line:column: message".
  std::string Message() const override;
  size_t Offset() const { return offset_; }
  size_t Line() const { return line_; }
  size_t Column() const { return column_; }
  const std::string& Text() const { return text_; }

 private:
  size_t offset_;
  size_t line_;
  size_t column_;
  std::string text_;
};

// The syntax tree of text, comments dropped; fails with a SyntaxError.
[[nodiscard]] base::Result<File> Parse(std::string_view text);

}  // namespace quillmar::shellparse
