#include "tool/builtin/tool_set.h"

#include <algorithm>

#include "tool/builtins.h"
#include "tool/capabilities.h"

namespace quillmar::tool::builtin {

ToolPtr BindWriteRootSet(const ToolPtr& tool, std::shared_ptr<sandbox::WritableRootSet> set) {
  if (!tool || !set) return tool;
  if (const auto* bindable = As<WriteRootSetBindable>(*tool)) {
    return bindable->WithWriteRootSet(std::move(set));
  }
  return tool;
}

base::Result<std::optional<ToolPtr>> RebindBashWriteRoots(const ToolPtr& tool,
                                                          const std::vector<std::string>& roots) {
  if (!tool) return std::optional<ToolPtr>();
  if (const auto* narrowable = As<ShellWriteRootsNarrowable>(*tool)) {
    return narrowable->WithCallWriteRoots(roots);
  }
  return std::optional<ToolPtr>();
}

base::Result<std::vector<ToolPtr>> Tools(const Workspace& ws, const std::vector<std::string>& names,
                                         const std::vector<ToolPtr>& builtins) {
  auto frame = WorkspaceFrame::New(ws);
  if (!frame) return base::Fail(frame.error());
  std::vector<ToolPtr> sorted = builtins;
  std::sort(sorted.begin(), sorted.end(),
            [](const ToolPtr& a, const ToolPtr& b) { return a->Name() < b->Name(); });
  std::vector<ToolPtr> out;
  for (const auto& builtin : sorted) {
    if (!names.empty() && std::find(names.begin(), names.end(), builtin->Name()) == names.end()) {
      continue;
    }
    const auto* bound = As<WorkspaceBound>(*builtin);
    if (bound == nullptr) {
      out.push_back(builtin);
      continue;
    }
    out.push_back(BindWriteRootSet(bound->ForWorkspace(*frame, ws), ws.RootSet));
  }
  return out;
}

base::Result<std::vector<ToolPtr>> Tools(const Workspace& ws,
                                         const std::vector<std::string>& names) {
  return Tools(ws, names, Builtins());
}

}  // namespace quillmar::tool::builtin
