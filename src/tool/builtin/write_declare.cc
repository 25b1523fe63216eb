#include "tool/builtin/write_declare.h"

#include "base/ascii.h"
#include "base/path.h"
#include "sandbox/write_path.h"
#include "tool/builtin/workspace.h"

namespace quillmar::tool::builtin {

std::vector<std::string> EffectiveWriteRoots(const base::Context& ctx,
                                             const sandbox::WritableRootSet* set,
                                             const std::vector<std::string>& roots) {
  if (set != nullptr) return set->Effective(ctx);
  std::vector<std::string> per_call = sandbox::PerCallWriteRoots(ctx);
  if (per_call.empty()) return roots;
  std::vector<std::string> all = roots;
  all.insert(all.end(), per_call.begin(), per_call.end());
  return sandbox::CollapseWriteRoots(all);
}

base::Result<WriteAccessDeclaration> DeclareParentWriteDirs(std::string_view work_dir,
                                                            const std::vector<std::string>& paths) {
  WriteAccessDeclaration out;
  for (const auto& raw : paths) {
    std::string_view path = base::TrimAsciiSpace(raw);
    if (path.empty()) return base::Fail(base::New("path is required"));
    std::string parent = base::DirName(ResolveIn(work_dir, path));
    if (parent.empty() || parent == ".") continue;
    out.Directories.push_back(parent);
  }
  return out;
}

}  // namespace quillmar::tool::builtin
