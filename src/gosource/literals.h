// What the scanner (scanner.h) lets through loosely and the language does
// not: malformed number literals, unknown or out-of-range escapes in strings
// and runes, and characters beyond ASCII that are neither letters nor digits
// in identifiers. The syntax check (syntax.h) asks about each token it
// passes, so that these faults come in source order with the others.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "gosource/scanner.h"

namespace quillmar::gosource {

struct LiteralFault {
  size_t Pos = 0;  // byte offset into the scanned text
  std::string Message;
};

// The first fault in the text of t, or nothing when the language accepts it.
[[nodiscard]] std::optional<LiteralFault> CheckLiteral(const Token& t);

}  // namespace quillmar::gosource
