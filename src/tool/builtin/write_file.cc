// The "write_file" tool. The text of an existing file is read through the
// edit source (the same read rules as read_file, so a forbidden file is
// never shown in a preview), and the bytes are written beneath the write
// root the path was confined to, never through a link.
#include "tool/builtin/write_file.h"

#include "base/error.h"
#include "base/path.h"
#include "tool/builtin/call_args.h"
#include "tool/builtin/edit_source.h"
#include "tool/builtin/encoded_text.h"
#include "tool/builtin/write_declare.h"
#include "tool/builtin/write_records.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

std::string Wrote(std::string_view content, const std::string& path) {
  return fmt::format("wrote {} bytes to {}", content.size(), path);
}

}  // namespace

WriteFileTool::WriteFileTool() : args_(std::make_shared<DecodedArgs<Args>>(&Decode)) {}

WriteFileTool::WriteFileTool(WorkspaceFrame frame, WriteReceiptFunc receipt)
    : frame_(std::move(frame)),
      receipt_(std::move(receipt)),
      args_(std::make_shared<DecodedArgs<Args>>(&Decode)) {}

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
  return std::make_shared<WriteFileTool>(frame_.WithRootSet(std::move(set)), receipt_);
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
  // The one resolution of the call: every check and every byte below goes
  // through this handle.
  auto target = frame_.ConfineWriteFor(ctx, path);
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
  if (auto same = source.AssertUnchanged(ctx, overlay, path); !same) {
    return base::Fail(same.error());
  }
  auto report = [&] {
    if (receipt_) receipt_(path, existed, existed ? std::string_view(source.Text) : "");
    return Wrote(content, path);
  };

  const bool records = HasWriteIntentHook(ctx);
  if (overlay != nullptr && base::IsAbsPath(path) &&
      (!existed || source.Kind == fileutil::encoding::kKindUtf8)) {
    if (auto recorded = RecordWrite(ctx, source, path, content, "overlay", overlay); !recorded) {
      return base::Fail(recorded.error());
    }
    if (auto same = source.AssertUnchanged(ctx, overlay, path); !same) {
      return base::Fail(same.error());
    }
    auto handled = overlay->WriteTextFile(ctx, path, content);
    if (!handled) {
      if (records) return base::Fail(base::Wrap(handled.error(), "write outcome unknown"));
      return base::Fail(base::Wrap(handled.error(), "write " + path));
    }
    if (*handled) return report();
    if (records) {
      return base::Fail(
          base::New("write outcome unknown: original overlay did not confirm the write"));
    }
  }

  // The bytes must be known before the write is recorded: text the file's
  // encoding cannot hold is refused, never written in another encoding. They
  // are encoded once, here, and written as they are.
  auto bytes = EncodeForWrite(content, source.Kind);
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "write " + path));
  if (auto recorded = RecordWrite(ctx, source, path, content, "disk", overlay); !recorded) {
    return base::Fail(recorded.error());
  }
  if (auto same = source.AssertUnchanged(ctx, overlay, path); !same) {
    return base::Fail(same.error());
  }
  if (auto made = target->Handle->MakeParents(); !made) {
    return base::Fail(base::Wrap(made.error(), "mkdir " + base::DirName(path)));
  }
  if (auto written = WriteFileBytes(*target, *bytes); !written) {
    return base::Fail(base::Wrap(written.error(), "write " + path));
  }
  return report();
}

}  // namespace quillmar::tool::builtin
