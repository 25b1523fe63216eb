// "write_file": the writing tool that creates a file, with any missing parent
// folders, or replaces the whole content of an existing one. An existing
// file keeps its encoding and permission bits; content is written exactly
// as given; a write that would change nothing does nothing and says so.
// The write is confined to the session's write roots, checked against a
// change by another writer, recorded first when the session asks for it,
// and replaces the file atomically.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tool/call_arguments.h"
#include "tool/builtin/previewed_handles.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace_frame.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class WriteFileTool : public Tool,
                      public WorkspaceBound,
                      public WriteRootSetBindable,
                      public WriteAccessDeclarer,
                      public Previewer,
                      public WriteVerifier {
 public:
  // The registered value: it has no write roots, so every write is refused
  // as a configuration error until a session builds its own instance.
  WriteFileTool();
  // receipt (may be empty) is called after each successful write.
  WriteFileTool(WorkspaceFrame frame, WriteReceiptFunc receipt);

  std::string Name() const override { return "write_file"; }
  bool ReadOnly() const override { return false; }
  std::string Description() const override;
  std::string Schema() const override;
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;

  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;
  ToolPtr WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const override;
  // The parent folder of "path".
  base::Result<WriteAccessDeclaration> DeclareWriteAccess(std::string_view args) const override;
  // The change the call would make: "create" for a missing file, "modify"
  // otherwise (also when the content is the same).
  base::Result<diff::Change> Preview(const base::Context& ctx,
                                     std::string_view args) const override;
  WriteVerification VerifyWrite(const base::Context& ctx,
                                const FileWriteIntent& intent) const override;

  const WorkspaceFrame& Frame() const { return frame_; }

 private:
  struct Args {
    std::string Path;
    std::string Content;
  };
  static base::Result<Args> Decode(std::string_view args);
  WriteFileTool(WorkspaceFrame frame, WriteReceiptFunc receipt,
                std::shared_ptr<DecodedArgs<Args>> args,
                std::shared_ptr<PreviewedHandles> previewed);

  WorkspaceFrame frame_;
  WriteReceiptFunc receipt_;
  std::shared_ptr<DecodedArgs<Args>> args_;
  std::shared_ptr<PreviewedHandles> previewed_;
};

}  // namespace quillmar::tool::builtin
