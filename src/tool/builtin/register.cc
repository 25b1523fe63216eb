#include "tool/builtin/register.h"

#include <memory>

#include "tool/builtin/bash.h"
#include "tool/builtin/bgjobs.h"
#include "tool/builtin/codeindex.h"
#include "tool/builtin/completestep.h"
#include "tool/builtin/compress.h"
#include "tool/builtin/delete_range.h"
#include "tool/builtin/delete_symbol.h"
#include "tool/builtin/edit_file.h"
#include "tool/builtin/glob.h"
#include "tool/builtin/grep.h"
#include "tool/builtin/ls.h"
#include "tool/builtin/move_file.h"
#include "tool/builtin/multi_edit.h"
#include "tool/builtin/notebook_edit.h"
#include "tool/builtin/read_file.h"
#include "tool/builtin/todo.h"
#include "tool/builtin/updategoal.h"
#include "tool/builtin/workspace_web_fetch.h"
#include "tool/builtin/write_file.h"
#include "tool/builtins.h"

namespace quillmar::tool::builtin {

void RegisterShellAndBookkeepingTools() {
  RegisterBuiltin(std::make_shared<Bash>());
  RegisterBuiltin(std::make_shared<BashOutput>());
  RegisterBuiltin(std::make_shared<KillShell>());
  RegisterBuiltin(std::make_shared<WaitJob>());
  RegisterBuiltin(std::make_shared<TodoWrite>());
  RegisterBuiltin(std::make_shared<CompleteStep>());
  RegisterBuiltin(std::make_shared<UpdateGoal>());
  RegisterBuiltin(std::make_shared<CompressContext>());
}

void RegisterFileTools() {
  RegisterBuiltin(std::make_shared<ReadFileTool>());
  RegisterBuiltin(std::make_shared<WriteFileTool>());
  RegisterBuiltin(std::make_shared<MoveFileTool>());
  RegisterBuiltin(std::make_shared<GrepTool>());
  RegisterBuiltin(std::make_shared<GlobTool>());
  RegisterBuiltin(std::make_shared<ListDirTool>());
}

void RegisterCodeTools() {
  RegisterBuiltin(std::make_shared<CodeIndex>());
  RegisterBuiltin(std::make_shared<DeleteSymbol>());
}

void RegisterWebTools() { RegisterBuiltin(std::make_shared<WorkspaceWebFetch>()); }

void RegisterFileEditingTools() {
  RegisterBuiltin(std::make_shared<EditFileTool>());
  RegisterBuiltin(std::make_shared<MultiEditTool>());
  RegisterBuiltin(std::make_shared<DeleteRangeTool>());
  RegisterBuiltin(std::make_shared<NotebookEditTool>());
}

}  // namespace quillmar::tool::builtin
