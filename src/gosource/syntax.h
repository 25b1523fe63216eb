// The whole syntax of a Go source file, checked as the language defines it
// before any type checking: the package clause, imports, every declaration,
// function bodies with all their statements and expressions, types with
// type parameters and constraints, and the literals' own forms. Names are
// not resolved and nothing is typed, so an unknown name or a misplaced
// "break" passes; a statement cut short, a stray bracket or an operand
// where none may stand does not.
#pragma once

#include <string_view>

#include "base/result.h"

namespace quillmar::gosource {

// Nesting (of blocks, expressions, types) deeper than this is refused as an
// error rather than followed down the stack.
inline constexpr int kMaxSyntaxNesting = 500;

// Passes when src is a Go source file the language accepts; otherwise the
// first fault in it, "line:column: message".
[[nodiscard]] base::Result<void> CheckSyntax(std::string_view src);

}  // namespace quillmar::gosource
