// "bash": the built-in tool through which the model runs shell commands in
// the workspace (builds, tests, version control, package managers) with
// whatever shell the session resolved. A call is prepared (arguments, the
// per-call sandbox specification, the session temporary directory, the
// escape approval when the sandbox demanded cannot be had, the child
// environment) and then runs in the foreground under the tool's time limit
// or as a background job of the session; its execution record says how far
// it got and how much it may have changed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "sandbox/sandbox.h"
#include "sandbox/writable_roots.h"
#include "shells/shell.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace.h"
#include "tool/capabilities.h"
#include "tool/tool.h"
#include "workspace/session_guard.h"

namespace quillmar::sessiontemp {
class Manager;
}  // namespace quillmar::sessiontemp

namespace quillmar::tool::builtin {

// The platform sandbox launcher: the argument list that runs a command with
// a shell under a specification, and whether it runs confined.
using SandboxLauncher = std::function<sandbox::ConfinedCommand(
    const shells::Shell& shell, std::string_view command, const sandbox::Spec& spec)>;

// Everything a session's shell tool is built with; fixed afterwards.
struct BashSetup {
  sandbox::Spec Sandbox;
  // The session's live writable roots; may be null (Sandbox.WriteRoots then).
  std::shared_ptr<sandbox::WritableRootSet> RootSet;
  // The shell bound to the tool; an empty path means none.
  shells::Shell Shell;
  // Where every command runs; empty: the program's current directory.
  std::string WorkDir;
  // The foreground time limit; zero or less: none.
  base::Duration Timeout{0};
  // Fallback source of the session temporary directory; may be null.
  std::shared_ptr<sessiontemp::Manager> SessionTemp;
  // The session-data guard: its state root stays unwritable for commands,
  // and its warning is added when a command refers to the session data.
  workspace::SessionDataGuard Guard;
  // None: sandbox::Command.
  SandboxLauncher Launcher;
  // An editor client's terminal that may run commands in the program's
  // place; may be null.
  std::shared_ptr<TerminalRunner> Terminal;
};

class Bash : public Tool,
             public DetailedExecutor,
             public WriteAccessDeclarer,
             public SnipHintProvider,
             public WorkspaceBound,
             public WriteRootSetBindable,
             public ShellWriteRootsNarrowable {
 public:
  explicit Bash(BashSetup setup = {});

  // Chosen by the resolved shell: PowerShell gets its own rules.
  std::string Description() const override;
  // ExecuteDetailed's output and error.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  std::string Name() const override { return "bash"; }
  bool ReadOnly() const override { return false; }
  std::string Schema() const override;

  // The output text and the execution record. A command that fails after it
  // ran returns both its output and the error (FailedWithOutput), the record
  // riding along in the DetailedResult kept by the error's output.
  base::Result<DetailedResult> ExecuteDetailed(const base::Context& ctx,
                                               std::string_view args) const override;
  // How a call would run: the resolved shell's descriptor.
  std::optional<ShellExecution> ExecutionDescriptor(std::string_view args) const override;
  // The directories the call asks to write outside the workspace, as given.
  base::Result<WriteAccessDeclaration> DeclareWriteAccess(std::string_view args) const override;
  // 40 lines and 8000 characters at each end.
  tool::SnipHint SnipHint() const override;

  // A copy whose sandbox writes only to roots (a call's claimed paths).
  std::shared_ptr<Bash> RebindWriteRoots(const std::vector<std::string>& roots) const;
  // A copy bound to the session's live root set.
  std::shared_ptr<Bash> BindWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const;

  // The session's shell: its sandbox, working directory, time limit, guard,
  // editor terminal and temporary folders; the shell itself is resolved
  // when first needed.
  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;
  ToolPtr WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const override;
  // A copy whose enforcing sandbox writes only to roots; nothing when the
  // sandbox is not enforcing or no root was claimed.
  base::Result<std::optional<ToolPtr>> WithCallWriteRoots(
      const std::vector<std::string>& roots) const override;

  // The shell commands run with: the bound one, else the sandbox request's,
  // else the machine's default.
  shells::Shell Resolved() const;
  const BashSetup& Setup() const { return setup_; }

 private:
  BashSetup setup_;
};

// The execution record a failed shell call carries with its error.
std::optional<ShellExecution> ExecutionOf(const base::Error& err);

}  // namespace quillmar::tool::builtin
