// The one resolution of a path that may not exist yet: absolute and
// cleaned, the links of its deepest existing ancestor resolved and the
// missing tail appended, so a new file below a linked folder is judged by
// where the link points. Every package of the file tools resolves through
// it; the workspace handle calls it once per path and a call counts it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::workspace {

[[nodiscard]] base::Result<std::string> RealPath(std::string_view path);

// root equals path or contains it, lexically ("..cache" below root counts
// as inside).
bool Within(std::string_view root, std::string_view path);

namespace detail {
// How many times RealPath ran in this process (tests count the resolutions
// of one call through it).
uint64_t ResolutionsForTesting();
}  // namespace detail

}  // namespace quillmar::workspace
