// The shortest edit script between two line lists, from the packaged
// differencing library. Kept to one source file because that library's
// header needs a compile option (see CMakeLists.txt) that nothing else of
// ours should get.
#pragma once

#include <string_view>
#include <vector>

namespace quillmar::diff::detail {

enum class EditOp : signed char { kDelete = -1, kKeep = 0, kInsert = 1 };

// One op per line, in order: every old line is kept or deleted, every new
// line kept or inserted.
std::vector<EditOp> ShortestEditScript(const std::vector<std::string_view>& old_lines,
                                       const std::vector<std::string_view>& new_lines);

}  // namespace quillmar::diff::detail
