// The few Language Server Protocol records the client reads: positions,
// ranges, locations and published diagnostics.
#pragma once

#include <cstdint>
#include <string>

namespace quillmar::lsp {

// Both counted from 0; Character in the units of the position encoding.
struct Position {
  int64_t Line = 0;
  int64_t Character = 0;
};

struct Range {
  Position Start;
  Position End;
};

struct Location {
  std::string Uri;
  lsp::Range Range;
};

struct Diagnostic {
  lsp::Range Range;
  int64_t Severity = 0;  // 0 when absent
  std::string Message;
  std::string Source;
};

}  // namespace quillmar::lsp
