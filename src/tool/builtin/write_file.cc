// The "write_file" tool. The text of an existing file is read through the
// edit source (the same read rules as read_file, so a forbidden file is
// never shown in a preview), and the bytes are written beneath the write
// root the path was confined to, never through a link.
#include "tool/builtin/write_file.h"

#include <utility>

#include "base/error.h"
#include "base/path.h"
#include "tool/call_arguments.h"
#include "tool/builtin/edit_source.h"
#include "tool/builtin/encoded_text.h"
#include "tool/builtin/write_declare.h"
#include "tool/builtin/write_records.h"
#include "tool/call_context.h"
#include "workspace/handle.h"

namespace quillmar::tool::builtin {
namespace {

std::string Wrote(std::string_view content, const std::string& path) {
  return fmt::format("wrote {} bytes to {}", content.size(), path);
}

}  // namespace

WriteFileTool::WriteFileTool()
    : args_(std::make_shared<DecodedArgs<Args>>(&Decode)),
      previewed_(std::make_shared<PreviewedHandles>()) {}

WriteFileTool::WriteFileTool(WorkspaceFrame frame, WriteReceiptFunc receipt)
    : WriteFileTool(std::move(frame), std::move(receipt),
                    std::make_shared<DecodedArgs<Args>>(&Decode),
                    std::make_shared<PreviewedHandles>()) {}

WriteFileTool::WriteFileTool(WorkspaceFrame frame, WriteReceiptFunc receipt,
                             std::shared_ptr<DecodedArgs<Args>> args,
                             std::shared_ptr<PreviewedHandles> previewed)
    : frame_(std::move(frame)),
      receipt_(std::move(receipt)),
      args_(std::move(args)),
      previewed_(std::move(previewed)) {}

base::Result<WriteFileTool::Args> WriteFileTool::Decode(std::string_view args) {
  Args out;
  auto read = ReadCallArgs(args, "args", [&](base::JsonObjectReader& r) {
    r.Str("path", out.Path);
    r.Str("content", out.Content);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  if (out.Path.empty()) return base::Fail(base::New("path is required"));
  return out;
}

std::string WriteFileTool::Description() const {
  return "Write content to a file at the given path (overwriting existing content). Creates "
         "parent directories as needed.";
}

std::string WriteFileTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"File path"},)js"
         R"js("content":{"type":"string","description":"Full content to write"}},)js"
         R"js("required":["path","content"]})js";
}

ToolPtr WriteFileTool::ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const {
  return std::make_shared<WriteFileTool>(frame, ws.WriteReceipt);
}

ToolPtr WriteFileTool::WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const {
  // The bound value serves the same calls: it shares their decodes and the
  // handles their previews resolved.
  return std::shared_ptr<WriteFileTool>(
      new WriteFileTool(frame_.WithRootSet(std::move(set)), receipt_, args_, previewed_));
}

base::Result<WriteAccessDeclaration> WriteFileTool::DeclareWriteAccess(
    std::string_view args) const {
  auto decoded = args_->Get(args);
  if (!decoded) return base::Fail(decoded.error());
  return DeclareParentWriteDirs(frame_.WorkDir(), {(*decoded)->Path});
}

WriteVerification WriteFileTool::VerifyWrite(const base::Context& ctx,
                                             const FileWriteIntent& intent) const {
  return VerifyConfinedWrite(ctx, frame_.RootsFor(ctx), frame_.Managed(), frame_.Guard(),
                             frame_.Overlay(), intent);
}

base::Result<diff::Change> WriteFileTool::Preview(const base::Context& ctx,
                                                  std::string_view args) const {
  auto decoded = args_->Get(args);
  if (!decoded) return base::Fail(decoded.error());
  const std::string path = frame_.ResolveWritePath((*decoded)->Path);
  auto target = frame_.ConfinePreviewFor(ctx, path);
  if (!target) return base::Fail(target.error());
  previewed_->Put(*decoded, target->Handle);
  auto source = ReadEditSource(ctx, frame_.Overlay(), frame_.Read(), path, target->Handle);
  if (!source) {
    if (!base::Is(source.error(), base::kErrNotExist)) {
      return base::Fail(base::Wrap(source.error(), "read " + path));
    }
    return diff::Build(path, "", (*decoded)->Content, diff::kKindCreate);
  }
  return diff::Build(path, source->Text, (*decoded)->Content, diff::kKindModify);
}

base::Result<std::string> WriteFileTool::Execute(const base::Context& ctx,
                                                 std::string_view args) const {
  auto decoded = args_->Get(args);
  if (!decoded) return base::Fail(decoded.error());
  const std::string path = frame_.ResolveWritePath((*decoded)->Path);
  const std::string& content = (*decoded)->Content;
  // The one resolution of the call (its preview's, when it had one): every
  // check and every byte below goes through this handle.
  std::shared_ptr<workspace::PathHandle> previewed = previewed_->Take(*decoded);
  auto target = previewed && previewed->Path() == path ? frame_.ConfineWriteFor(ctx, previewed)
                                                       : frame_.ConfineWriteFor(ctx, path);
  if (!target) return base::Fail(target.error());

  FileOverlay* overlay = frame_.Overlay();
  EditSource source;
  bool existed = false;
  if (auto read = ReadEditSource(ctx, overlay, frame_.Read(), path, target->Handle)) {
    source = std::move(*read);
    existed = true;
    if (source.Text == content) {
      return fmt::format("{} already contains the exact content; no changes made", path);
    }
  } else if (!base::Is(read.error(), base::kErrNotExist)) {
    return base::Fail(read.error());
  }
  source.Handle = target->Handle;
  if (auto written = source.Write(ctx, overlay, path, *target, content,
                                  EditSource::Publication::kWholeFile);
      !written) {
    return base::Fail(written.error());
  }
  if (receipt_) receipt_(path, existed, existed ? std::string_view(source.Text) : "");
  return Wrote(content, path);
}

}  // namespace quillmar::tool::builtin
