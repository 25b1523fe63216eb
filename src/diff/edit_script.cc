#include <dtl/dtl.hpp>

#include "diff/edit_script_internal.h"

namespace quillmar::diff::detail {

std::vector<EditOp> ShortestEditScript(const std::vector<std::string_view>& old_lines,
                                       const std::vector<std::string_view>& new_lines) {
  dtl::Diff<std::string_view, std::vector<std::string_view>> differ(old_lines, new_lines);
  differ.compose();
  std::vector<EditOp> ops;
  const auto& sequence = differ.getSes().getSequence();
  ops.reserve(sequence.size());
  for (const auto& entry : sequence) {
    switch (entry.second.type) {
      case dtl::SES_DELETE:
        ops.push_back(EditOp::kDelete);
        break;
      case dtl::SES_ADD:
        ops.push_back(EditOp::kInsert);
        break;
      default:
        ops.push_back(EditOp::kKeep);
        break;
    }
  }
  return ops;
}

}  // namespace quillmar::diff::detail
