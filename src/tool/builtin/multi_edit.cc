#include "tool/builtin/multi_edit.h"

#include <fmt/format.h>

#include <vector>

#include "base/error.h"
#include "tool/call_arguments.h"
#include "tool/builtin/old_string_edit.h"
#include "tool/builtin/replacement_receipt.h"

namespace quillmar::tool::builtin {
namespace {

struct EditStep {
  std::string OldString;
  std::string NewString;
  bool ReplaceAll = false;
};

struct MultiEditArgs {
  std::string Path;
  std::vector<EditStep> Edits;
};

base::Result<void> ReadStep(const nlohmann::json& value, std::string_view raw, EditStep& out) {
  base::JsonObjectReader r(value, raw, "editStep", CallArgRules());
  r.Str("old_string", out.OldString);
  r.Str("new_string", out.NewString);
  r.Bool("replace_all", out.ReplaceAll);
  return r.Status();
}

base::Result<MultiEditArgs> DecodeArgs(std::string_view args) {
  MultiEditArgs out;
  auto read = ReadCallArgs(args, "multiEditArgs", [&](base::JsonObjectReader& r) {
    r.Str("path", out.Path);
    r.Records("edits", out.Edits, ReadStep);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  if (out.Path.empty()) return base::Fail(base::New("path is required"));
  return out;
}

struct Edited {
  OpenedFile File;
  std::string Text;  // after the last step
  std::vector<EditReplacementReceipt> Receipts;
  int Replaced = 0;
  bool Fuzzy = false;
};

// Every step in order against the text left by the one before; the first
// failing step ends the call before anything is written.
base::Result<Edited> Apply(const FileRewriter& rewriter, const base::Context& ctx,
                           std::string_view args, OpenFor how) {
  auto once = DecodeOnce<&DecodeArgs>(args);
  if (!once) return base::Fail(once.error());
  const auto* decoded = once->get();
  if (decoded->Edits.empty()) return base::Fail(base::New("edits must not be empty"));
  auto file = rewriter.Open(ctx, "multi_edit", decoded->Path, how, {*once, how == OpenFor::kWrite});
  if (!file) return base::Fail(file.error());
  Edited out{std::move(*file), {}, {}, 0, false};
  out.Text = out.File.Source.Text;
  for (size_t i = 0; i < decoded->Edits.size(); ++i) {
    const EditStep& step = decoded->Edits[i];
    const size_t n = i + 1;
    if (step.OldString.empty())
      return base::Fail(base::Errorf("edit {}: old_string is required", n));
    OldStringEdit edit =
        ApplyOldStringEdit(out.Text, step.OldString, step.NewString, step.ReplaceAll);
    if (edit.Replaced == 0) {
      base::Error cause =
          edit.Matches > 0
              ? OldStringNotUniqueError(out.File.Path, step.OldString, out.Text, edit.Matches, true)
              : OldStringNotFoundError(out.File.Path, step.OldString, out.Text);
      return base::Fail(base::Wrapf(cause, "edit {}", n));
    }
    out.Text = std::move(edit.Text);
    out.Receipts.push_back(std::move(edit.Receipt));
    out.Replaced += edit.Replaced;
    out.Fuzzy = out.Fuzzy || edit.Fuzzy;
  }
  return out;
}

}  // namespace

std::string MultiEditTool::Description() const {
  return "Apply a list of edits to a single file atomically: each edit runs against the result of "
         "the previous one, all in memory; the file is rewritten only if every edit succeeds. "
         "Cheaper and safer than chaining edit_file calls — a failure in step 3 leaves the file "
         "untouched instead of half-edited.";
}

std::string MultiEditTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"File path"},)js"
         R"js("edits":{"type":"array","minItems":1,)js"
         R"js("description":"Ordered edits. Each step sees the file as left by the previous step.",)js"
         R"js("items":{"type":"object","properties":{)js"
         R"js("old_string":{"type":"string","description":"Exact text to find. Without replace_all, must match exactly once."},)js"
         R"js("new_string":{"type":"string","description":"Replacement text (empty deletes)."},)js"
         R"js("replace_all":{"type":"boolean","description":"Replace every occurrence instead of requiring uniqueness."}},)js"
         R"js("required":["old_string","new_string"]}}},)js"
         R"js("required":["path","edits"]})js";
}

base::Result<std::string> MultiEditTool::Execute(const base::Context& ctx,
                                                 std::string_view args) const {
  auto edited = Apply(Rewriter(), ctx, args, OpenFor::kWrite);
  if (!edited) return base::Fail(edited.error());
  if (auto wrote = Rewriter().Publish(ctx, edited->File, edited->Text); !wrote) {
    return base::Fail(wrote.error());
  }
  std::string message = fmt::format("multi_edit {}: {} edits applied ({} total replacements)",
                                    edited->File.Path, edited->Receipts.size(), edited->Replaced);
  if (edited->Fuzzy) message += " (fuzzy match)";
  return WithActualPostWriteReceipts(message, edited->Receipts);
}

base::Result<diff::Change> MultiEditTool::Preview(const base::Context& ctx,
                                                  std::string_view args) const {
  auto edited = Apply(Rewriter(), ctx, args, OpenFor::kPreview);
  if (!edited) return base::Fail(edited.error());
  return diff::Build(edited->File.Path, edited->File.Source.Text, edited->Text, diff::kKindModify);
}

base::Result<std::string> MultiEditTool::DecodePath(std::string_view args) {
  auto decoded = DecodeOnce<&DecodeArgs>(args);
  if (!decoded) return base::Fail(decoded.error());
  return (*decoded)->Path;
}

}  // namespace quillmar::tool::builtin
