// The "delete_symbol" tool. The declaration is found in the text the edit
// source read, the cut is made by whole lines from its doc comment to its
// end, and the new text is published through the same edit source, so the
// file is read once and never written over a change made since.
#include "tool/builtin/delete_symbol.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"
#include "gosource/deletion.h"
#include "gosource/syntax.h"
#include "gosource/top_level.h"
#include "tool/call_arguments.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/edit_source.h"
#include "tool/builtin/previewed_handles.h"
#include "tool/builtin/write_declare.h"
#include "tool/builtin/write_records.h"

namespace quillmar::tool::builtin {

// One call worked out up to the write.
struct DeleteSymbol::Planned {
  const WorkspaceFrame* Frame = nullptr;
  std::string Path;
  EditSource Source;
  WriteTarget Target;  // set for a write, not for a preview
  std::string NewText;
};

namespace {

struct DeleteSymbolArgs {
  std::string Path;
  std::string Name;
  std::string Kind;
  std::string Parent;
};

base::Result<DeleteSymbolArgs> DecodeArgs(std::string_view args) {
  DeleteSymbolArgs a;
  if (auto read = ReadCallArgs(args, "deleteSymbolArgs",
                               [&](base::JsonObjectReader& r) {
                                 r.Str("path", a.Path);
                                 r.Str("name", a.Name);
                                 r.Str("kind", a.Kind);
                                 r.Str("parent", a.Parent);
                               });
      !read) {
    return base::Fail(base::Wrap(read.error(), "invalid args"));
  }
  if (a.Path.empty()) return base::Failf("path is required");
  return a;
}

// One declaration the tool can delete.
struct SymbolMatch {
  std::string Name;
  std::string Kind;    // "func", "method", "type", "interface", "const" or "var"
  std::string Parent;  // a method's receiver type name T (of T or *T)
  int Line = 0;
  size_t Index = 0;  // in the file's declarations
  std::vector<std::string> Siblings;
};

std::vector<SymbolMatch> CollectSymbols(const std::vector<gosource::Decl>& decls) {
  std::vector<SymbolMatch> out;
  for (size_t i = 0; i < decls.size(); ++i) {
    const gosource::Decl& d = decls[i];
    SymbolMatch m;
    m.Name = d.Name;
    m.Line = d.StartLine;
    m.Index = i;
    switch (d.Kind) {
      case gosource::DeclKind::kFunc:
        m.Kind = d.HasReceiver ? "method" : "func";
        if (d.HasReceiver && d.Receiver.Shape == gosource::ReceiverType::Form::kName &&
            d.Receiver.Pointers <= 1) {
          m.Parent = d.Receiver.Name;
        }
        break;
      case gosource::DeclKind::kType:
        m.Kind = d.Form == gosource::TypeForm::kInterface ? "interface" : "type";
        break;
      case gosource::DeclKind::kConst:
      case gosource::DeclKind::kVar:
        m.Kind = d.Kind == gosource::DeclKind::kConst ? "const" : "var";
        m.Siblings = d.SpecNames;
        break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

base::Result<SymbolMatch> FindSymbol(std::string_view path, std::string_view name,
                                     std::string_view kind, std::string_view parent,
                                     const std::vector<gosource::Decl>& decls) {
  std::vector<SymbolMatch> found;
  for (auto& m : CollectSymbols(decls)) {
    if (m.Name == name) found.push_back(std::move(m));
  }
  if (found.empty()) {
    return base::Failf("symbol {} not found in {}", base::Quote(name), path);
  }
  auto keep = [&](auto pred) {
    std::erase_if(found, [&](const SymbolMatch& m) { return !pred(m); });
  };
  if (!kind.empty()) {
    keep([&](const SymbolMatch& m) { return m.Kind == kind; });
    if (found.empty()) {
      return base::Failf("symbol {} with kind {} not found", base::Quote(name), base::Quote(kind));
    }
  }
  if (!parent.empty()) {
    keep([&](const SymbolMatch& m) { return m.Parent == parent; });
    if (found.empty()) {
      return base::Failf("symbol {} (kind={} parent={}) not found", base::Quote(name),
                         base::Quote(kind), base::Quote(parent));
    }
  }
  if (found.size() > 1) {
    std::string text =
        "Multiple matches for " + base::Quote(name) + " \u2014 disambiguate with kind/parent:\n";
    for (const auto& m : found) {
      text += fmt::format("  line {}: {} {}", m.Line, m.Kind, m.Name);
      if (!m.Parent.empty()) text += " (on " + m.Parent + ")";
      text += "\n";
    }
    return base::Fail(base::New(std::move(text)));
  }
  SymbolMatch& m = found.front();
  if (m.Siblings.size() >= 2) {
    std::string names;
    for (const auto& s : m.Siblings) names += (names.empty() ? "" : ", ") + s;
    return base::Failf(
        "{} {} is declared in a multi-name {} spec with {}; delete_symbol refuses to remove it "
        "because that would also delete sibling symbols",
        m.Kind, base::Quote(m.Name), m.Kind, names);
  }
  return std::move(m);
}

// The extension from the last "." that no "/" or "\" follows, lower-cased.
std::string LowerExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find_first_of("/\\", dot) != std::string_view::npos) {
    return {};
  }
  return base::AsciiLower(path.substr(dot));
}

}  // namespace

namespace detail {

base::Result<std::string> DeleteGoSymbol(std::string_view path, std::string_view text,
                                         std::string_view name, std::string_view kind,
                                         std::string_view parent) {
  // A fault anywhere, a function body included, leaves the file untouched:
  // cutting lines out of a file that does not parse cannot be judged safe.
  if (auto checked = gosource::CheckSyntax(text); !checked) {
    return base::Fail(base::Wrap(checked.error(), "parse " + std::string(path)));
  }
  auto decls = gosource::ParseTopLevel(text);
  if (!decls) return base::Fail(base::Wrap(decls.error(), "parse " + std::string(path)));
  auto match = FindSymbol(path, name, kind, parent, *decls);
  if (!match) return base::Fail(match.error());
  auto cut = gosource::DeletionLines(text, *decls, match->Index);
  if (!cut) {
    return base::Failf("{} {} {}; use delete_range for it", match->Kind, base::Quote(match->Name),
                       cut.error().Message());
  }
  std::string out(text.substr(0, cut->Begin));
  out += text.substr(cut->End);
  return out;
}

}  // namespace detail

std::string DeleteSymbol::Description() const {
  return "Delete a named symbol (function, method, type, interface, const, var) from a Go source "
         "file using AST parsing. For non-Go files, use delete_range with manual anchors.";
}

std::string DeleteSymbol::Schema() const {
  return R"js({"type":"object","properties":{)js"
         R"js("path":{"type":"string","description":"Path to the source file"},)js"
         R"js("name":{"type":"string","description":"Name of the symbol to delete"},)js"
         R"js("kind":{"type":"string","description":"Optional kind filter: func, method, type, )js"
         R"js(interface, const, var"},)js"
         R"js("parent":{"type":"string","description":"Optional parent struct name for method )js"
         R"js(disambiguation"}},"required":["path","name"]})js";
}

ToolPtr DeleteSymbol::ForWorkspace(const WorkspaceFrame& frame, const Workspace& /*ws*/) const {
  return std::make_shared<DeleteSymbol>(frame);
}

ToolPtr DeleteSymbol::WithWriteRootSet(std::shared_ptr<sandbox::WritableRootSet> set) const {
  if (!frame_) return std::make_shared<DeleteSymbol>();
  return std::make_shared<DeleteSymbol>(frame_->WithRootSet(std::move(set)));
}

base::Result<WriteAccessDeclaration> DeleteSymbol::DeclareWriteAccess(std::string_view args) const {
  auto decoded = DecodeOnce<&DecodeArgs>(args);
  if (!decoded) return base::Fail(decoded.error());
  return DeclareParentWriteDirs(frame_ ? frame_->WorkDir() : std::string(), {(*decoded)->Path});
}

WriteVerification DeleteSymbol::VerifyWrite(const base::Context& ctx,
                                            const FileWriteIntent& intent) const {
  if (!frame_) return WriteVerification::kUnknown;
  return VerifyConfinedWrite(ctx, frame_->RootsFor(ctx), frame_->Managed(), frame_->Guard(),
                             frame_->Overlay(), intent);
}

base::Result<DeleteSymbol::Planned> DeleteSymbol::Plan(const base::Context& ctx,
                                                       std::string_view args, bool preview) const {
  auto once = DecodeOnce<&DecodeArgs>(args);
  if (!once) return base::Fail(once.error());
  const DeleteSymbolArgs& a = **once;
  if (a.Name.empty()) return base::Failf("name is required");
  if (!frame_) return base::Failf("delete_symbol is not bound to a workspace");
  Planned plan;
  plan.Frame = &*frame_;
  plan.Path = frame_->ResolveWritePath(a.Path);
  if (preview) {
    auto confined = frame_->ConfinePreviewFor(ctx, plan.Path);
    if (!confined) return base::Fail(confined.error());
    plan.Target = std::move(*confined);
    SharedPreviewedHandles().Put(*once, plan.Target.Handle);
  } else {
    // The one resolution of the call is its preview's, when it had one:
    // that handle is judged again in full and written beneath.
    std::shared_ptr<workspace::PathHandle> previewed = SharedPreviewedHandles().Take(*once);
    auto target = previewed && previewed->Path() == plan.Path
                      ? frame_->ConfineWriteFor(ctx, std::move(previewed))
                      : frame_->ConfineWriteFor(ctx, plan.Path);
    if (!target) return base::Fail(target.error());
    plan.Target = std::move(*target);
  }
  std::string ext = LowerExtension(plan.Path);
  if (ext != ".go") {
    if (preview) return base::Failf("delete_symbol only supports Go files");
    return base::Failf("delete_symbol only supports Go files \u2014 use delete_range for {} files",
                       ext);
  }
  auto source =
      ReadEditSource(ctx, frame_->Overlay(), frame_->Read(), plan.Path, plan.Target.Handle);
  if (!source) return base::Fail(base::Wrap(source.error(), "read " + plan.Path));
  plan.Source = std::move(*source);
  auto cut = detail::DeleteGoSymbol(plan.Path, plan.Source.Text, a.Name, a.Kind, a.Parent);
  if (!cut) return base::Fail(cut.error());
  plan.NewText = std::move(*cut);
  return plan;
}

base::Result<diff::Change> DeleteSymbol::Preview(const base::Context& ctx,
                                                 std::string_view args) const {
  auto plan = Plan(ctx, args, true);
  if (!plan) return base::Fail(plan.error());
  return diff::Build(plan->Path, plan->Source.Text, plan->NewText, diff::kKindModify);
}

base::Result<std::string> DeleteSymbol::Execute(const base::Context& ctx,
                                                std::string_view args) const {
  auto plan = Plan(ctx, args, false);
  if (!plan) return base::Fail(plan.error());
  if (auto written =
          plan->Source.Write(ctx, plan->Frame->Overlay(), plan->Path, plan->Target, plan->NewText);
      !written) {
    return base::Fail(base::Wrap(written.error(), "write " + plan->Path));
  }
  return diff::Build(plan->Path, plan->Source.Text, plan->NewText, diff::kKindModify).Diff;
}

}  // namespace quillmar::tool::builtin
