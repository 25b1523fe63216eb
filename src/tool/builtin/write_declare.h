// Which roots one writing call may use and which directories it declares it
// will write. The roots in force come from the session's live writable-root
// set (grants made during the session count at the next call) plus roots
// approved for this call alone; the file tools declare the parent folder of
// each path they write, so the pipeline can ask the user for missing roots
// before the call runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "sandbox/writable_roots.h"
#include "tool/call_records.h"

namespace quillmar::tool::builtin {

// With a root set, its Effective roots for ctx (the tool's own roots are
// not used); without one, the tool's roots followed by the per-call roots
// of ctx, collapsed.
std::vector<std::string> EffectiveWriteRoots(const base::Context& ctx,
                                             const sandbox::WritableRootSet* set,
                                             const std::vector<std::string>& roots);

// The parent folder of each path (resolved against work_dir), in order,
// duplicates kept; a parent that is empty or "." is left out. A blank path
// fails with "path is required".
[[nodiscard]] base::Result<WriteAccessDeclaration> DeclareParentWriteDirs(
    std::string_view work_dir, const std::vector<std::string>& paths);

}  // namespace quillmar::tool::builtin
