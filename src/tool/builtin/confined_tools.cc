#include "tool/builtin/confined_tools.h"

#include <memory>

#include "shells/resolve.h"
#include "tool/builtin/bash.h"
#include "tool/builtin/codeindex.h"
#include "tool/builtin/delete_range.h"
#include "tool/builtin/delete_symbol.h"
#include "tool/builtin/edit_file.h"
#include "tool/builtin/glob.h"
#include "tool/builtin/ls.h"
#include "tool/builtin/move_file.h"
#include "tool/builtin/multi_edit.h"
#include "tool/builtin/notebook_edit.h"
#include "tool/builtin/read_file.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace_frame.h"
#include "tool/builtin/write_file.h"
#include "tool/capabilities.h"

namespace quillmar::tool::builtin {
namespace {

// Each registered value made for frame.
std::vector<ToolPtr> MadeFor(const std::vector<ToolPtr>& zeros, const WorkspaceFrame& frame,
                             const Workspace& ws) {
  std::vector<ToolPtr> out;
  out.reserve(zeros.size());
  for (const auto& zero : zeros) out.push_back(As<WorkspaceBound>(*zero)->ForWorkspace(frame, ws));
  return out;
}

}  // namespace

ToolPtr ConfineBash(const SessionDataGuard& guard, const sandbox::Spec& spec,
                    std::optional<base::Duration> timeout) {
  BashSetup setup;
  setup.Sandbox = spec;
  setup.Shell = spec.Shell.Path.empty() ? shells::ResolveShell("", "", nullptr) : spec.Shell;
  setup.Guard = guard;
  if (timeout) setup.Timeout = *timeout;
  return std::make_shared<Bash>(std::move(setup));
}

base::Result<std::vector<ToolPtr>> ConfineWriters(const std::vector<std::string>& roots,
                                                  const ManagedConfigPaths& managed,
                                                  const SessionDataGuard& guard) {
  Workspace ws;
  ws.WriteRoots = roots;
  ws.Managed = managed;
  ws.Guard = guard;
  auto frame = WorkspaceFrame::New(ws);
  if (!frame) return base::Fail(frame.error());
  return MadeFor({std::make_shared<WriteFileTool>(), std::make_shared<EditFileTool>(),
                  std::make_shared<MultiEditTool>(), std::make_shared<MoveFileTool>(),
                  std::make_shared<NotebookEditTool>(), std::make_shared<DeleteRangeTool>(),
                  std::make_shared<DeleteSymbol>()},
                 *frame, ws);
}

base::Result<std::vector<ToolPtr>> ConfineReaders(const std::vector<std::string>& forbid_roots) {
  Workspace ws;
  ws.ForbidRoots = forbid_roots;
  auto frame = WorkspaceFrame::NewForReading(ws);
  if (!frame) return base::Fail(frame.error());
  return MadeFor({std::make_shared<ReadFileTool>(), std::make_shared<ListDirTool>(),
                  std::make_shared<GlobTool>(), std::make_shared<CodeIndex>()},
                 *frame, ws);
}

}  // namespace quillmar::tool::builtin
