// The "delete_symbol" tool: removes one named top-level declaration of a Go
// file (a function, a method, a type, one constant or variable) together
// with its doc comment, found by reading the file's declarations rather
// than by matching text. It writes like every file editor: confined to the
// session's write roots, read and published through the edit source (the
// file's encoding and line ends survive, and a change made since the read
// refuses the write), previewed as a diff and verifiable after an
// interruption.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "diff/change.h"
#include "sandbox/writable_roots.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace_frame.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class DeleteSymbol : public Tool,
                     public WorkspaceBound,
                     public WriteRootSetBindable,
                     public WriteAccessDeclarer,
                     public Previewer,
                     public WriteVerifier {
 public:
  // The registered value: it refuses to run until a session binds it.
  DeleteSymbol() = default;
  // One session's instance. Without a Workspace, make the frame from the
  // write roots, managed configuration paths and guard alone.
  explicit DeleteSymbol(WorkspaceFrame frame) : frame_(std::move(frame)) {}

  std::string Name() const override { return "delete_symbol"; }
  bool ReadOnly() const override { return false; }
  std::string Description() const override;
  std::string Schema() const override;
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;

  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;
  ToolPtr WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const override;
  // The parent folder of "path".
  base::Result<WriteAccessDeclaration> DeclareWriteAccess(std::string_view args) const override;
  base::Result<diff::Change> Preview(const base::Context& ctx,
                                     std::string_view args) const override;
  WriteVerification VerifyWrite(const base::Context& ctx,
                                const FileWriteIntent& intent) const override;

 private:
  struct Planned;
  base::Result<Planned> Plan(const base::Context& ctx, std::string_view args, bool preview) const;

  std::optional<WorkspaceFrame> frame_;
};

namespace detail {
// The text without the named declaration of a Go source text (path only
// names the file in messages); kind and parent narrow the choice when not
// empty. Fails, naming the candidates, when the name is missing, ambiguous,
// one of several names of one specification, or shares a line with other
// code that deleting whole lines would take along.
[[nodiscard]] base::Result<std::string> DeleteGoSymbol(std::string_view path, std::string_view text,
                                                       std::string_view name, std::string_view kind,
                                                       std::string_view parent);
}  // namespace detail

}  // namespace quillmar::tool::builtin
