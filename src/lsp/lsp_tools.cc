#include "lsp/lsp_tools.h"

#include <cassert>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "tool/call_arguments.h"

namespace quillmar::lsp {
namespace {

constexpr std::string_view kFileDescription =
    "Path to the source file, relative to the workspace root or absolute.";

// A tool's schema: text only, so its encoding cannot fail.
std::string EncodeSchema(const nlohmann::ordered_json& schema) {
  base::Result<std::string> text = base::EncodeJson(schema);
  assert(text && "a schema holds no number JSON cannot carry");
  return text ? std::move(*text) : std::string();
}

using PositionQuery = std::function<base::Result<std::string>(
    Manager&, const base::Context&, const std::string&, int64_t, const std::string&)>;

class PositionTool : public tool::Tool, public tool::SnipHintProvider {
 public:
  PositionTool(std::shared_ptr<Manager> manager, std::string name, std::string description,
               PositionQuery query)
      : manager_(std::move(manager)),
        name_(std::move(name)),
        description_(std::move(description)),
        query_(std::move(query)) {}

  std::string Description() const override { return description_; }
  std::string Name() const override { return name_; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override {
    nlohmann::ordered_json schema = {
        {"type", "object"},
        {"properties",
         {{"file", {{"type", "string"}, {"description", kFileDescription}}},
          {"line",
           {{"type", "integer"}, {"description", "1-based line number the symbol appears on."}}},
          {"symbol",
           {{"type", "string"},
            {"description",
             "The exact symbol text on that line, e.g. \"executeBatch\". Used to locate the "
             "column."}}}}},
        {"required", {"file", "line", "symbol"}}};
    return EncodeSchema(schema);
  }
  tool::SnipHint SnipHint() const override {
    return {.Head = 60, .Tail = 10, .HeadChars = 10000, .TailChars = 1500};
  }

  base::Result<std::string> Execute(const base::Context& ctx,
                                    std::string_view args) const override {
    std::string file;
    std::string symbol;
    int64_t line = 0;
    base::Result<void> read =
        tool::ReadCallArgs(args, "args", [&](base::JsonObjectReader& reader) {
          reader.Str("file", file);
          reader.Int("line", line);
          reader.Str("symbol", symbol);
        });
    if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
    if (file.empty() || symbol.empty() || line < 1) {
      return base::Fail(base::New("file, line (>=1) and symbol are required"));
    }
    return query_(*manager_, ctx, file, line, symbol);
  }

 private:
  std::shared_ptr<Manager> manager_;
  std::string name_;
  std::string description_;
  PositionQuery query_;
};

class DiagnosticsTool : public tool::Tool, public tool::SnipHintProvider {
 public:
  explicit DiagnosticsTool(std::shared_ptr<Manager> manager) : manager_(std::move(manager)) {}

  std::string Description() const override {
    return "Report compiler/linter diagnostics (errors, warnings) for a file from its language "
           "server. Use after editing to check the change compiles.";
  }
  std::string Name() const override { return "lsp_diagnostics"; }
  bool ReadOnly() const override { return true; }
  std::string Schema() const override {
    nlohmann::ordered_json schema = {
        {"type", "object"},
        {"properties", {{"file", {{"type", "string"}, {"description", kFileDescription}}}}},
        {"required", {"file"}}};
    return EncodeSchema(schema);
  }
  tool::SnipHint SnipHint() const override {
    return {.Head = 60, .Tail = 10, .HeadChars = 10000, .TailChars = 1500};
  }

  base::Result<std::string> Execute(const base::Context& ctx,
                                    std::string_view args) const override {
    std::string file;
    base::Result<void> read = tool::ReadCallArgs(
        args, "args", [&](base::JsonObjectReader& reader) { reader.Str("file", file); });
    if (!read) return base::Fail(base::Wrap(read.error(), "invalid args"));
    if (file.empty()) return base::Fail(base::New("file is required"));
    return manager_->Diagnostics(ctx, file);
  }

 private:
  std::shared_ptr<Manager> manager_;
};

}  // namespace

std::vector<tool::ToolPtr> MakeTools(std::shared_ptr<Manager> manager) {
  return {
      std::make_shared<PositionTool>(
          manager, "lsp_definition",
          "Jump to where a symbol is defined. Give the file, the 1-based line the symbol "
          "appears on, and the symbol text itself.",
          [](Manager& m, const base::Context& ctx, const std::string& file, int64_t line,
             const std::string& symbol) { return m.Definition(ctx, file, line, symbol); }),
      std::make_shared<PositionTool>(
          manager, "lsp_references",
          "List every reference to a symbol across the workspace. Give the file, the 1-based "
          "line, and the symbol text.",
          [](Manager& m, const base::Context& ctx, const std::string& file, int64_t line,
             const std::string& symbol) { return m.References(ctx, file, line, symbol); }),
      std::make_shared<PositionTool>(
          manager, "lsp_hover",
          "Show the type signature and documentation for a symbol. Give the file, the 1-based "
          "line, and the symbol text.",
          [](Manager& m, const base::Context& ctx, const std::string& file, int64_t line,
             const std::string& symbol) { return m.Hover(ctx, file, line, symbol); }),
      std::make_shared<DiagnosticsTool>(manager),
  };
}

}  // namespace quillmar::lsp
