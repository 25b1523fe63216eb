// "move_file": moves or renames one file inside the session's write roots,
// so that the model does not move files with shell commands. Both ends are
// confined like every write (and the program's own session data is
// guarded); a destination that exists as another file is refused, also one
// that appears between the check and the move; missing parent folders are
// created; a rename that only changes letter case, or onto another link of
// the same file, really moves it; a move to another device copies the file
// durably and then removes the source.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace_frame.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class MoveFileTool : public Tool,
                     public WorkspaceBound,
                     public WriteRootSetBindable,
                     public WriteAccessDeclarer {
 public:
  // The registered value: no write roots, so every move is refused as a
  // configuration error until a session builds its own instance.
  MoveFileTool() = default;
  explicit MoveFileTool(WorkspaceFrame frame) : frame_(std::move(frame)) {}

  std::string Name() const override { return "move_file"; }
  bool ReadOnly() const override { return false; }
  std::string Description() const override;
  std::string Schema() const override;
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;

  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;
  ToolPtr WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const override;
  // The parent folders of the source and of the destination, in that order.
  base::Result<WriteAccessDeclaration> DeclareWriteAccess(std::string_view args) const override;

  const WorkspaceFrame& Frame() const { return frame_; }

 private:
  WorkspaceFrame frame_;
};

namespace detail {
// Runs hook between the destination check and the move (tests that make a
// destination appear in that window); an empty hook removes it.
void SetAfterMoveCheckForTesting(std::function<void()> hook);
}  // namespace detail

}  // namespace quillmar::tool::builtin
