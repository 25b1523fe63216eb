#include "tool/builtin/edit_file.h"

#include "base/error.h"
#include "tool/call_arguments.h"
#include "tool/builtin/old_string_edit.h"
#include "tool/builtin/replacement_receipt.h"

namespace quillmar::tool::builtin {
namespace {

struct EditFileArgs {
  std::string Path;
  std::string OldString;
  std::string NewString;
};

base::Result<EditFileArgs> DecodeArgs(std::string_view args) {
  EditFileArgs out;
  auto read = ReadCallArgs(args, "editFileArgs", [&](base::JsonObjectReader& r) {
    r.Str("path", out.Path);
    r.Str("old_string", out.OldString);
    r.Str("new_string", out.NewString);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  if (out.Path.empty()) return base::Fail(base::New("path is required"));
  return out;
}

struct Edited {
  OpenedFile File;
  OldStringEdit Edit;
};

// Decodes, opens and applies the one replacement; the not-unique and
// not-found errors are computed against the text as read.
base::Result<Edited> Apply(const FileRewriter& rewriter, const base::Context& ctx,
                           std::string_view args, OpenFor how) {
  auto once = DecodeOnce<&DecodeArgs>(args);
  if (!once) return base::Fail(once.error());
  const EditFileArgs* decoded = once->get();
  if (decoded->OldString.empty()) return base::Fail(base::New("old_string is required"));
  auto file = rewriter.Open(ctx, "edit_file", decoded->Path, how, {*once, how == OpenFor::kWrite});
  if (!file) return base::Fail(file.error());
  const std::string& text = file->Source.Text;
  OldStringEdit edit = ApplyOldStringEdit(text, decoded->OldString, decoded->NewString, false);
  if (edit.Replaced != 1) {
    if (edit.Matches > 0) {
      return base::Fail(
          OldStringNotUniqueError(file->Path, decoded->OldString, text, edit.Matches, false));
    }
    return base::Fail(OldStringNotFoundError(file->Path, decoded->OldString, text));
  }
  return Edited{std::move(*file), std::move(edit)};
}

}  // namespace

std::string EditFileTool::Description() const {
  return "Replace an exact string in a file with another. old_string must occur exactly once; add "
         "surrounding context to disambiguate. Use for targeted edits instead of rewriting the "
         "whole file.";
}

std::string EditFileTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"File path"},)js"
         R"js("old_string":{"type":"string","description":"Exact text to replace (must be unique in the file)"},)js"
         R"js("new_string":{"type":"string","description":"Replacement text (may be empty to delete)"}},)js"
         R"js("required":["path","old_string","new_string"]})js";
}

base::Result<std::string> EditFileTool::Execute(const base::Context& ctx,
                                                std::string_view args) const {
  auto edited = Apply(Rewriter(), ctx, args, OpenFor::kWrite);
  if (!edited) return base::Fail(edited.error());
  if (auto wrote = Rewriter().Publish(ctx, edited->File, edited->Edit.Text); !wrote) {
    return base::Fail(wrote.error());
  }
  std::string message = "edited " + edited->File.Path;
  if (edited->Edit.Fuzzy) message += " (fuzzy match)";
  return WithActualPostWriteReceipts(message, {edited->Edit.Receipt});
}

base::Result<std::string> EditFileTool::DecodePath(std::string_view args) {
  auto decoded = DecodeOnce<&DecodeArgs>(args);
  if (!decoded) return base::Fail(decoded.error());
  return (*decoded)->Path;
}

base::Result<diff::Change> EditFileTool::Preview(const base::Context& ctx,
                                                 std::string_view args) const {
  auto edited = Apply(Rewriter(), ctx, args, OpenFor::kPreview);
  if (!edited) return base::Fail(edited.error());
  return diff::Build(edited->File.Path, edited->File.Source.Text, edited->Edit.Text,
                     diff::kKindModify);
}

}  // namespace quillmar::tool::builtin
