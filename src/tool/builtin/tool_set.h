// The working tool set of one session: each built-in that touches the
// workspace makes its working instance from the session's WorkspaceFrame,
// in one place, so that every tool of a session is confined the same way;
// and the two ways a tool's write roots follow the session (the live root
// set) or narrow to one call (the shell's claimed roots).
//
// A built-in takes part by implementing the interfaces below on the value
// it registers with RegisterBuiltin:
//   class ReadFile : public Tool, public WorkspaceBound { ... };
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sandbox/writable_roots.h"
#include "tool/builtin/workspace_frame.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

// A built-in whose working instance depends on the session's workspace.
class WorkspaceBound {
 public:
  virtual ~WorkspaceBound() = default;
  // The instance that serves the session described by frame and ws.
  virtual ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const = 0;
};

// A tool whose writes (or whose shell) follow the session's live roots.
class WriteRootSetBindable {
 public:
  virtual ~WriteRootSetBindable() = default;
  // A copy that reads its roots from set at each call.
  virtual ToolPtr WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const = 0;
};

// A shell tool that can confine one call to the write paths it claimed.
class ShellWriteRootsNarrowable {
 public:
  virtual ~ShellWriteRootsNarrowable() = default;
  // A copy confined to roots, or nothing when its sandbox cannot narrow (not
  // enforcing, no usable root): the caller then keeps the tool.
  virtual base::Result<std::optional<ToolPtr>> WithCallWriteRoots(
      const std::vector<std::string>& roots) const = 0;
};

// The tool bound to set when it takes a root set and set is given; the tool
// unchanged otherwise.
ToolPtr BindWriteRootSet(const ToolPtr& tool, std::shared_ptr<sandbox::WritableRootSet> set);

// The shell narrowed to roots, or nothing (keep the tool) when the tool
// cannot narrow. An error (a root that cannot be resolved) must stop the
// call rather than let it run wider.
[[nodiscard]] base::Result<std::optional<ToolPtr>> RebindBashWriteRoots(
    const ToolPtr& tool, const std::vector<std::string>& roots);

// The session's tools: every built-in (of builtins, in name order) whose
// name is among names (all when names is empty; unknown names add
// nothing), each workspace-bound one made for this workspace and bound to
// its root set. Fails when the workspace frame cannot be built (no write
// root, a root that cannot be resolved).
[[nodiscard]] base::Result<std::vector<ToolPtr>> Tools(const Workspace& ws,
                                                       const std::vector<std::string>& names,
                                                       const std::vector<ToolPtr>& builtins);
// Tools over the process-wide built-in table.
[[nodiscard]] base::Result<std::vector<ToolPtr>> Tools(const Workspace& ws,
                                                       const std::vector<std::string>& names);

}  // namespace quillmar::tool::builtin
