// One session's workspace settings, gathered once and checked once, so that
// every file tool and the shell of the session are confined the same way:
// the Workspace record the runtime fills, and the WorkspaceFrame the tools
// hold, whose write roots are real paths and never silently empty.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "netclient/proxy_spec.h"
#include "sandbox/sandbox.h"
#include "sandbox/writable_roots.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/managed_config.h"
#include "tool/builtin/workspace.h"
#include "workspace/session_guard.h"

namespace quillmar::sessiontemp {
class Manager;
}  // namespace quillmar::sessiontemp

namespace quillmar::tool::builtin {

// Called by the file-writing tool after each successful write: the path,
// whether the file existed before, and its previous bytes.
using WriteReceiptFunc =
    std::function<void(const std::string& path, bool existed, std::string_view previous)>;

// What the runtime assembly knows about a session's workspace.
struct Workspace {
  std::string WorkDir;  // relative tool paths resolve against it
  // Writes are confined to these; when empty, WorkDir alone.
  std::vector<std::string> WriteRoots;
  std::vector<std::string> ForbidRoots;  // nothing may be read from these
  sandbox::Spec Sandbox;                 // shell and search child processes
  base::Duration BashTimeout{};
  std::string RgPath;
  std::shared_ptr<PathResolver> Paths;  // read roots outside the workspace
  SessionDataGuard Guard;
  std::shared_ptr<sandbox::WritableRootSet> RootSet;  // the live roots, may be null
  ManagedConfigPaths Managed;
  std::shared_ptr<FileOverlay> Overlay;      // an editor client's files, may be null
  std::shared_ptr<TerminalRunner> Terminal;  // an editor client's terminal, may be null
  std::shared_ptr<sessiontemp::Manager> SessionTemp;
  WriteReceiptFunc WriteReceipt;
  netclient::ProxySpec Proxy;  // the configuration's network proxy settings
};

// The confinement every file tool of one session applies.
class WorkspaceFrame {
 public:
  // Resolves the write roots (WriteRoots, else WorkDir) and the forbidden
  // read roots. No write root at all, or one that cannot be resolved or is
  // no directory, is an error the user sees: it never means "anywhere".
  [[nodiscard]] static base::Result<WorkspaceFrame> New(const Workspace& ws);
  // The frame of tools that only read: the forbidden read roots resolved,
  // and no write root, so a write through it is refused.
  [[nodiscard]] static base::Result<WorkspaceFrame> NewForReading(const Workspace& ws);

  const std::string& WorkDir() const { return work_dir_; }
  // The real write roots the frame was built with.
  const std::vector<std::string>& WriteRoots() const { return roots_; }
  const ReadRules& Read() const { return read_; }
  const SessionDataGuard& Guard() const { return read_.Guard; }
  const ManagedConfigPaths& Managed() const { return managed_; }
  FileOverlay* Overlay() const { return overlay_.get(); }
  const std::shared_ptr<PathResolver>& Paths() const { return paths_; }
  // The same frame reading its roots from set (the session's live roots).
  WorkspaceFrame WithRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const;

  // The roots in force for one call: the live root set's (grants made during
  // the session count), else the frame's own, plus the call's own roots.
  std::vector<std::string> RootsFor(const base::Context& ctx) const;
  // A path a writing tool was given, resolved against the working directory.
  std::string ResolveWritePath(std::string_view path) const;
  // ConfineWrite under the roots in force for ctx: the path is resolved
  // once, into the target's handle.
  [[nodiscard]] base::Result<WriteTarget> ConfineWriteFor(const base::Context& ctx,
                                                          std::string_view path) const;
  // ConfineWrite of a path already resolved into handle.
  [[nodiscard]] base::Result<WriteTarget> ConfineWriteFor(
      const base::Context& ctx, std::shared_ptr<workspace::PathHandle> handle) const;
  // ConfinePreview under the roots in force for ctx; never asks anybody.
  [[nodiscard]] base::Result<WriteTarget> ConfinePreviewFor(const base::Context& ctx,
                                                            std::string_view path) const;
  // ConfinePreview of a path already resolved into handle.
  [[nodiscard]] base::Result<WriteTarget> ConfinePreviewFor(
      const base::Context& ctx, std::shared_ptr<workspace::PathHandle> handle) const;
  // What a reading tool calls first: the resolved path and the read check.
  // Real is the path the check judged; open it with ReadResolvedFileBytes.
  struct CheckedRead {
    ResolvedPath Resolved;
    std::string Real;
  };
  [[nodiscard]] base::Result<CheckedRead> ResolveRead(const base::Context& ctx,
                                                      std::string_view path) const;

 private:
  std::string work_dir_;
  std::vector<std::string> roots_;
  ReadRules read_;
  ManagedConfigPaths managed_;
  std::shared_ptr<sandbox::WritableRootSet> root_set_;
  std::shared_ptr<FileOverlay> overlay_;
  std::shared_ptr<PathResolver> paths_;
};

// The shell's sandbox narrowed to the write paths one call claimed: only an
// enforcing sandbox is narrowed, and only when roots were claimed (nothing
// otherwise: keep the shell as it is). The roots become the sandbox's only write roots; one that
// cannot be resolved is an error rather than a silently wider sandbox.
[[nodiscard]] base::Result<std::optional<sandbox::Spec>> NarrowShellWriteRoots(
    const sandbox::Spec& spec, const std::vector<std::string>& roots);

}  // namespace quillmar::tool::builtin
