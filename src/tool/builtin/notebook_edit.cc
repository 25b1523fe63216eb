// The notebook is held as raw JSON members (the top level and each cell as
// maps from name to JSON text), so members the tool does not interpret keep
// their values, numbers included, byte for byte apart from white space.
// Written back, maps list their members in ascending byte order and the
// text is indented by one space per level and ends with a line feed.
#include "tool/builtin/notebook_edit.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_raw.h"
#include "base/text.h"
#include "tool/call_arguments.h"

namespace quillmar::tool::builtin {
namespace {

struct NotebookArgs {
  std::string Path;
  std::optional<int64_t> CellNumber;  // absent and 0 differ
  std::string CellId;
  std::string NewSource;
  std::string CellType;
  std::string EditMode;
};

base::Result<NotebookArgs> ParseArgs(std::string_view args) {
  NotebookArgs out;
  auto read = ReadCallArgs(args, "notebookArgs", [&](base::JsonObjectReader& r) {
    r.Str("path", out.Path);
    r.OptInt("cell_number", out.CellNumber);
    r.Str("cell_id", out.CellId);
    r.Str("new_source", out.NewSource);
    r.Str("cell_type", out.CellType);
    r.Str("edit_mode", out.EditMode);
  });
  if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
  // Models often name the source after other tools' arguments; each name is
  // read on its own so that one of the wrong type does not hide the others.
  for (const char* alias : {"content", "source", "new_string"}) {
    if (!out.NewSource.empty()) break;
    (void)ReadCallArgs(args, "notebookArgs",
                       [&](base::JsonObjectReader& r) { r.Str(alias, out.NewSource); });
  }
  if (out.Path.empty()) return base::Fail(base::New("path is required"));
  if (out.EditMode.empty()) out.EditMode = "replace";
  return out;
}

using Members = std::map<std::string, std::string>;  // name -> raw JSON

struct Notebook {
  Members Rest;  // every top-level member; "cells" is written from Cells
  std::vector<Members> Cells;
};

// The members of an object text; a repeated name keeps its last value.
base::Result<Members> RawObject(std::string_view text) {
  Members out;
  for (const auto& member : base::RawMembers(text)) {
    auto key = base::ParseJson(member.QuotedKey);
    if (!key || !key->is_string()) return base::Fail(base::New("unreadable member name"));
    out[key->get<std::string>()] = std::string(member.Value);
  }
  return out;
}

base::Result<Notebook> ParseNotebook(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(base::Wrap(parsed.error(), "not valid notebook JSON"));
  if (!parsed->is_object()) {
    return base::Fail(base::New("not valid notebook JSON: the text is not a JSON object"));
  }
  Notebook nb;
  auto rest = RawObject(text);
  if (!rest) return base::Fail(base::Wrap(rest.error(), "not valid notebook JSON"));
  nb.Rest = std::move(*rest);
  auto cells = nb.Rest.find("cells");
  if (cells == nb.Rest.end()) return base::Fail(base::New("no \"cells\" array — not a notebook"));
  const nlohmann::json& parsed_cells = (*parsed)["cells"];
  if (parsed_cells.is_null()) return nb;
  if (!parsed_cells.is_array()) {
    return base::Fail(base::Errorf("cells is not an array of objects: cells is a JSON {}",
                                   parsed_cells.type_name()));
  }
  std::vector<std::string_view> elements = base::RawElements(cells->second);
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i >= parsed_cells.size() || !parsed_cells[i].is_object()) {
      return base::Fail(
          base::Errorf("cells is not an array of objects: cell {} is not an object", i));
    }
    auto cell = RawObject(elements[i]);
    if (!cell) return base::Fail(base::Wrap(cell.error(), "cells is not an array of objects"));
    nb.Cells.push_back(std::move(*cell));
  }
  return nb;
}

// The member as a string; empty when absent or not a string.
std::string StringMember(const Members& cell, const std::string& name) {
  auto it = cell.find(name);
  if (it == cell.end()) return "";
  auto value = base::ParseJson(it->second);
  if (!value || !value->is_string()) return "";
  return value->get<std::string>();
}

std::string JsonString(std::string_view text) {
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

// The text cut after every newline, each piece keeping its "\n"; no empty
// piece after a final newline.
std::string SourceLines(std::string_view text) {
  std::string out = "[";
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    if (out.size() > 1) out += ',';
    base::AppendJsonString(out, text.substr(start, end - start));
    start = end;
  }
  return out + "]";
}

Members NewCell(const std::string& type, std::string_view source) {
  Members cell = {
      {"cell_type", JsonString(type)}, {"metadata", "{}"}, {"source", SourceLines(source)}};
  if (type == "code") {
    cell["outputs"] = "[]";
    cell["execution_count"] = "null";
  }
  return cell;
}

base::Result<size_t> TargetIndex(const NotebookArgs& args, const Notebook& nb) {
  const auto count = static_cast<int64_t>(nb.Cells.size());
  if (!args.CellId.empty()) {
    for (size_t i = 0; i < nb.Cells.size(); ++i) {
      if (StringMember(nb.Cells[i], "id") == args.CellId) return i;
    }
    return base::Fail(base::Errorf("no cell with id {}", base::Quote(args.CellId)));
  }
  if (args.CellNumber) {
    int64_t n = *args.CellNumber;
    if (n < 0 || n >= count) {
      return base::Fail(
          base::Errorf("cell_number {} out of range (notebook has {} cells)", n, count));
    }
    return static_cast<size_t>(n);
  }
  if (count == 1) return size_t{0};
  return base::Fail(base::Errorf(
      "cell_number or cell_id is required for {} (notebook has {} cells; pass the 0-based "
      "cell_number)",
      args.EditMode, count));
}

struct Applied {
  size_t Index = 0;
  std::string Action;
};

base::Result<Applied> ApplyEdit(const NotebookArgs& args, Notebook& nb) {
  const auto count = static_cast<int64_t>(nb.Cells.size());
  if (args.EditMode == "insert") {
    if (args.CellType.empty()) return base::Fail(base::New("cell_type is required for insert"));
    int64_t position = args.CellNumber.value_or(-1);
    if (position < -1 || position > count - 1) {
      return base::Fail(base::Errorf(
          "cell_number {} out of range for insert (notebook has {} cells; use -1 to prepend)",
          position, count));
    }
    auto at = static_cast<size_t>(position + 1);
    nb.Cells.insert(nb.Cells.begin() + static_cast<std::ptrdiff_t>(at),
                    NewCell(args.CellType, args.NewSource));
    return Applied{at, "inserted " + args.CellType + " cell"};
  }
  auto index = TargetIndex(args, nb);
  if (!index) return base::Fail(index.error());
  if (args.EditMode == "delete") {
    nb.Cells.erase(nb.Cells.begin() + static_cast<std::ptrdiff_t>(*index));
    return Applied{*index, "deleted cell"};
  }
  Members& cell = nb.Cells[*index];
  cell["source"] = SourceLines(args.NewSource);
  if (!args.CellType.empty()) cell["cell_type"] = JsonString(args.CellType);
  if (StringMember(cell, "cell_type") == "markdown") {
    cell.erase("outputs");
    cell.erase("execution_count");
  } else {
    cell["outputs"] = "[]";
    cell["execution_count"] = "null";
  }
  return Applied{*index, "replaced cell source"};
}

base::Result<std::string> Marshal(const Notebook& nb) {
  base::JsonWriter w(base::JsonOptions{.EscapeHtml = true, .Indent = " "});
  w.BeginObject();
  for (const auto& [name, raw] : nb.Rest) {
    if (name != "cells") {
      w.RawField(name, raw);
      continue;
    }
    w.Key(name).BeginArray();
    for (const Members& cell : nb.Cells) {
      w.BeginObject();
      for (const auto& [member, value] : cell) w.RawField(member, value);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  auto text = w.Finish();
  if (!text) return base::Fail(text.error());
  return *text + "\n";
}

struct Edited {
  OpenedFile File;
  std::string NewText;
  Applied Edit;
  size_t Cells = 0;
};

base::Result<Edited> Edit(const FileRewriter& rewriter, const base::Context& ctx,
                          std::string_view args, OpenFor how) {
  auto once = DecodeOnce<&ParseArgs>(args);
  if (!once) return base::Fail(once.error());
  const NotebookArgs* parsed = once->get();
  if (parsed->EditMode != "replace" && parsed->EditMode != "insert" &&
      parsed->EditMode != "delete") {
    return base::Fail(base::Errorf("edit_mode must be replace, insert, or delete (got {})",
                                   base::Quote(parsed->EditMode)));
  }
  auto file =
      rewriter.Open(ctx, "notebook_edit", parsed->Path, how, {*once, how == OpenFor::kWrite});
  if (!file) return base::Fail(file.error());
  auto nb = ParseNotebook(file->Source.Text);
  if (!nb) return base::Fail(base::Wrap(nb.error(), file->Path));
  auto applied = ApplyEdit(*parsed, *nb);
  if (!applied) return base::Fail(applied.error());
  auto text = Marshal(*nb);
  if (!text) return base::Fail(text.error());
  return Edited{std::move(*file), std::move(*text), std::move(*applied), nb->Cells.size()};
}

}  // namespace

std::string NotebookEditTool::Description() const {
  return "Edit one cell of a Jupyter notebook (.ipynb). Target a cell by 0-based cell_number (or "
         "cell_id). edit_mode: \"replace\" (default) swaps the cell's source; \"insert\" adds a "
         "new cell after cell_number (use -1 to prepend at the top), taking cell_type and "
         "new_source; \"delete\" removes the cell. cell_type is \"code\" or \"markdown\" "
         "(required for insert). Editing a code cell clears its outputs. Prefer this over "
         "edit_file for notebooks — it keeps the JSON valid.";
}

std::string NotebookEditTool::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"Path to the .ipynb notebook."},)js"
         R"js("cell_number":{"type":"integer","description":"0-based index of the target cell. For insert, the new cell goes after this one (-1 prepends)."},)js"
         R"js("cell_id":{"type":"string","description":"Target the cell by its id instead of cell_number (replace/delete)."},)js"
         R"js("new_source":{"type":"string","description":"The cell's new source text (replace/insert)."},)js"
         R"js("cell_type":{"type":"string","enum":["code","markdown"],"description":"Cell type for insert (and optional retype on replace)."},)js"
         R"js("edit_mode":{"type":"string","enum":["replace","insert","delete"],"description":"replace (default), insert, or delete."}},)js"
         R"js("required":["path"]})js";
}

base::Result<std::string> NotebookEditTool::Execute(const base::Context& ctx,
                                                    std::string_view args) const {
  auto edited = Edit(Rewriter(), ctx, args, OpenFor::kWrite);
  if (!edited) return base::Fail(edited.error());
  if (auto wrote = Rewriter().Publish(ctx, edited->File, edited->NewText); !wrote) {
    return base::Fail(wrote.error());
  }
  return fmt::format("{} in {} (cell {}; {} cells total)", edited->Edit.Action, edited->File.Path,
                     edited->Edit.Index, edited->Cells);
}

base::Result<diff::Change> NotebookEditTool::Preview(const base::Context& ctx,
                                                     std::string_view args) const {
  auto edited = Edit(Rewriter(), ctx, args, OpenFor::kReadOnly);
  if (!edited) return base::Fail(edited.error());
  return diff::Build(edited->File.Path, edited->File.Source.Text, edited->NewText,
                     diff::kKindModify);
}

base::Result<std::string> NotebookEditTool::DecodePath(std::string_view args) {
  auto decoded = DecodeOnce<&ParseArgs>(args);
  if (!decoded) return base::Fail(decoded.error());
  return (*decoded)->Path;
}

}  // namespace quillmar::tool::builtin
