// What deleting one top-level declaration removes from a Go source text:
// whole lines, from its doc comment to the line break after its end, and
// only when that leaves a file the declaration reader still accepts, so a
// deletion never takes another declaration, a group's bracket or half a
// comment along.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "gosource/top_level.h"

namespace quillmar::gosource {

// The byte range [Begin, End) to remove.
struct LineCut {
  size_t Begin = 0;
  size_t End = 0;
};

// The lines of decls[index] (decls as ParseTopLevel gave them for src): from
// the start of the line of its doc comment (a function's, a specification's
// own, or, for a declaration that is not a parenthesised group, the whole
// declaration's) or of the declaration itself (a lone type, constant or
// variable from its keyword) through the line break after its end. Fails
// with a reason to show after the declaration's name when those lines hold
// other code or part of a comment that does not belong to it ("shares line
// N with ..."), or when it is a constant whose values the constants after it
// in its group repeat.
[[nodiscard]] base::Result<LineCut> DeletionLines(std::string_view src,
                                                  const std::vector<Decl>& decls, size_t index);

}  // namespace quillmar::gosource
