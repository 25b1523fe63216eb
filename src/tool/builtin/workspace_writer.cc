#include "tool/builtin/workspace_writer.h"

#include <cassert>

#include "base/error.h"

namespace quillmar::tool::builtin {

base::Result<const WorkspaceFrame*> FileRewriter::Frame(std::string_view tool) const {
  if (!frame_) return base::Fail(base::Errorf("{} is not bound to a workspace", tool));
  return &*frame_;
}

base::Result<OpenedFile> FileRewriter::Open(const base::Context& ctx, std::string_view tool,
                                            std::string_view path, OpenFor how,
                                            const PreviewedCall& call) const {
  auto frame = Frame(tool);
  if (!frame) return base::Fail(frame.error());
  OpenedFile file;
  file.Path = (*frame)->ResolveWritePath(path);
  // The one resolution of the call (its preview's, when it had one): the
  // checks, the read and the write all go through this handle, judged
  // again here in full.
  std::shared_ptr<workspace::PathHandle> handle =
      call.Execution ? SharedPreviewedHandles().Take(call.Decoded) : nullptr;
  if (handle && handle->Path() != file.Path) handle.reset();
  if (how == OpenFor::kWrite) {
    auto target = handle ? (*frame)->ConfineWriteFor(ctx, std::move(handle))
                         : (*frame)->ConfineWriteFor(ctx, file.Path);
    if (!target) return base::Fail(target.error());
    handle = target->Handle;
    file.Target = std::move(*target);
  } else if (how == OpenFor::kPreview) {
    auto confined = handle ? (*frame)->ConfinePreviewFor(ctx, std::move(handle))
                           : (*frame)->ConfinePreviewFor(ctx, file.Path);
    if (!confined) return base::Fail(confined.error());
    handle = confined->Handle;
  } else if (!handle) {
    auto resolved = workspace::PathHandle::Resolve(file.Path);
    if (!resolved) return base::Fail(base::Wrap(resolved.error(), "read " + file.Path));
    handle = std::make_shared<workspace::PathHandle>(std::move(*resolved));
  }
  if (!call.Execution) SharedPreviewedHandles().Put(call.Decoded, handle);
  auto source = ReadEditSource(ctx, (*frame)->Overlay(), (*frame)->Read(), file.Path, handle);
  if (!source) return base::Fail(base::Wrap(source.error(), "read " + file.Path));
  file.Source = std::move(*source);
  return file;
}

base::Result<void> FileRewriter::ConfineForWrite(const base::Context& ctx, std::string_view tool,
                                                 OpenedFile& file) const {
  auto frame = Frame(tool);
  if (!frame) return base::Fail(frame.error());
  // The file was read through a handle: judge that one, never the path again.
  auto target = file.Source.Handle ? (*frame)->ConfineWriteFor(ctx, file.Source.Handle)
                                   : (*frame)->ConfineWriteFor(ctx, file.Path);
  if (!target) return base::Fail(target.error());
  file.Target = std::move(*target);
  return {};
}

base::Result<void> FileRewriter::Publish(const base::Context& ctx, const OpenedFile& file,
                                         std::string_view new_text) const {
  // Open and ConfineForWrite are the only ways to a target, and both need
  // the frame.
  assert(frame_ && file.Target);
  auto wrote = file.Source.Write(ctx, frame_->Overlay(), file.Path, *file.Target, new_text);
  if (!wrote) return base::Fail(base::Wrap(wrote.error(), "write " + file.Path));
  return {};
}

}  // namespace quillmar::tool::builtin
