#include "tool/builtin/workspace_frame.h"

#include "base/ascii.h"
#include "tool/builtin/write_declare.h"

namespace quillmar::tool::builtin {

base::Result<WorkspaceFrame> WorkspaceFrame::New(const Workspace& ws) {
  std::vector<std::string> wanted = ws.WriteRoots;
  if (wanted.empty() && !base::TrimAsciiSpace(ws.WorkDir).empty()) wanted = {ws.WorkDir};
  WorkspaceFrame frame;
  auto roots = RealWriteRoots(wanted);
  if (!roots) return base::Fail(base::Wrap(roots.error(), "workspace"));
  auto forbid = RealForbidRoots(ws.ForbidRoots);
  if (!forbid) return base::Fail(base::Wrap(forbid.error(), "workspace"));
  frame.work_dir_ = ws.WorkDir;
  frame.roots_ = std::move(*roots);
  frame.read_ = ReadRules{std::move(*forbid), ws.Guard, {}};
  frame.managed_ = ws.Managed;
  frame.root_set_ = ws.RootSet;
  frame.overlay_ = ws.Overlay;
  frame.paths_ = ws.Paths;
  return frame;
}

WorkspaceFrame WorkspaceFrame::WithRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const {
  WorkspaceFrame copy = *this;
  copy.root_set_ = std::move(set);
  return copy;
}

base::Result<WorkspaceFrame> WorkspaceFrame::NewForReading(const Workspace& ws) {
  auto forbid = RealForbidRoots(ws.ForbidRoots);
  if (!forbid) return base::Fail(base::Wrap(forbid.error(), "workspace"));
  WorkspaceFrame frame;
  frame.work_dir_ = ws.WorkDir;
  frame.read_ = ReadRules{std::move(*forbid), ws.Guard, {}};
  frame.overlay_ = ws.Overlay;
  frame.paths_ = ws.Paths;
  return frame;
}

std::vector<std::string> WorkspaceFrame::RootsFor(const base::Context& ctx) const {
  return EffectiveWriteRoots(ctx, root_set_.get(), roots_);
}

std::string WorkspaceFrame::ResolveWritePath(std::string_view path) const {
  return ResolveIn(work_dir_, path);
}

base::Result<WriteTarget> WorkspaceFrame::ConfineWriteFor(const base::Context& ctx,
                                                          std::string_view path) const {
  return ConfineWrite(ctx, RootsFor(ctx), managed_, read_.Guard, path);
}

base::Result<WriteTarget> WorkspaceFrame::ConfineWriteFor(
    const base::Context& ctx, std::shared_ptr<workspace::PathHandle> handle) const {
  return ConfineWriteHandle(ctx, RootsFor(ctx), managed_, read_.Guard, std::move(handle));
}

base::Result<WriteTarget> WorkspaceFrame::ConfinePreviewFor(const base::Context& ctx,
                                                            std::string_view path) const {
  return ConfinePreview(RootsFor(ctx), path, read_.Guard);
}

base::Result<WriteTarget> WorkspaceFrame::ConfinePreviewFor(
    const base::Context& ctx, std::shared_ptr<workspace::PathHandle> handle) const {
  return ConfinePreviewHandle(RootsFor(ctx), std::move(handle), read_.Guard);
}

base::Result<WorkspaceFrame::CheckedRead> WorkspaceFrame::ResolveRead(const base::Context& ctx,
                                                                      std::string_view path) const {
  ResolvedPath resolved = ResolveReadablePath(work_dir_, path, paths_.get());
  auto real = CheckRead(ctx, read_, resolved.Path);
  if (!real) return base::Fail(real.error());
  return CheckedRead{std::move(resolved), std::move(*real)};
}

base::Result<std::optional<sandbox::Spec>> NarrowShellWriteRoots(
    const sandbox::Spec& spec, const std::vector<std::string>& roots) {
  if (!spec.Enforce() || roots.empty()) return std::optional<sandbox::Spec>();
  auto real = RealWriteRoots(roots);
  if (!real) return base::Fail(base::Wrap(real.error(), "narrow shell write roots"));
  sandbox::Spec narrowed = spec;
  narrowed.WriteRoots = *real;
  narrowed.MinimalWrites = true;
  narrowed.AppContainerWriteRoots = *real;
  return std::optional<sandbox::Spec>(std::move(narrowed));
}

}  // namespace quillmar::tool::builtin
