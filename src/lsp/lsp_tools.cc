#include "lsp/lsp_tools.h"

#include <cassert>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"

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

// The member of an argument object: the exact key first, then one that
// matches without regard to case.
const nlohmann::json* Member(const nlohmann::json& args, std::string_view key) {
  if (auto it = args.find(key); it != args.end()) return &*it;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (base::EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

base::Result<nlohmann::json> DecodeObject(std::string_view args) {
  nlohmann::json value = nlohmann::json::parse(args, nullptr, false);
  if (value.is_discarded()) return base::Fail(base::New("invalid args: not valid JSON"));
  if (!value.is_object()) {
    return base::Fail(base::Errorf("invalid args: want a JSON object, got {}", value.type_name()));
  }
  return value;
}

base::Result<std::string> StringArg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* member = Member(args, key);
  if (member == nullptr || member->is_null()) return std::string();
  if (!member->is_string()) {
    return base::Fail(
        base::Errorf("invalid args: {}: want string, got {}", key, member->type_name()));
  }
  return member->get<std::string>();
}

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
    auto object = DecodeObject(args);
    if (!object) return base::Fail(object.error());
    auto file = StringArg(*object, "file");
    if (!file) return base::Fail(file.error());
    auto symbol = StringArg(*object, "symbol");
    if (!symbol) return base::Fail(symbol.error());
    int64_t line = 0;
    if (const nlohmann::json* member = Member(*object, "line");
        member != nullptr && !member->is_null()) {
      if (!member->is_number_integer()) {
        return base::Fail(base::Errorf("invalid args: line: want integer, got {}",
                                       member->is_number() ? "fraction" : member->type_name()));
      }
      line = member->get<int64_t>();
    }
    if (file->empty() || symbol->empty() || line < 1) {
      return base::Fail(base::New("file, line (>=1) and symbol are required"));
    }
    return query_(*manager_, ctx, *file, line, *symbol);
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
    auto object = DecodeObject(args);
    if (!object) return base::Fail(object.error());
    auto file = StringArg(*object, "file");
    if (!file) return base::Fail(file.error());
    if (file->empty()) return base::Fail(base::New("file is required"));
    return manager_->Diagnostics(ctx, *file);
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
