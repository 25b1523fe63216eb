// Tool values for the tests of this package: a plain tool with fixed
// answers, and an MCP-backed one.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "tool/call_records.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool {

// Readable failure messages for violation lists.
inline void PrintTo(const ArgumentViolation& v, std::ostream* out) {
  *out << "{" << v.Path << " | " << v.Keyword << " | " << v.Expected << "}";
}

}  // namespace quillmar::tool

namespace quillmar::tool::testing {

// Meets only the Tool contract; Execute answers with its result text.
class FakeTool : public Tool {
 public:
  FakeTool(std::string name, std::string schema = R"({"type":"object"})",
           std::string description = "", bool read_only = false)
      : name_(std::move(name)),
        schema_(std::move(schema)),
        description_(std::move(description)),
        read_only_(read_only) {}

  std::string Description() const override { return description_; }
  base::Result<std::string> Execute(const base::Context&, std::string_view args) const override {
    return "ran " + std::string(args);
  }
  std::string Name() const override { return name_; }
  bool ReadOnly() const override { return read_only_; }
  std::string Schema() const override { return schema_; }

 private:
  std::string name_;
  std::string schema_;
  std::string description_;
  bool read_only_;
};

// An MCP-backed tool registered as "mcp__<portable server>__<portable raw>"
// unless a registered name is given.
class FakeMcpTool : public FakeTool,
                    public McpMetadata,
                    public McpVisibleMetadata,
                    public McpPackageMetadata {
 public:
  struct Names {
    std::string Server;
    std::string Raw;
    std::string Visible;
    std::string Package;
    std::string Registered;
  };
  explicit FakeMcpTool(Names names, std::string schema = R"({"type":"object"})")
      : FakeTool(names.Registered, std::move(schema)), names_(std::move(names)) {}

  std::string McpRawToolName() const override { return names_.Raw; }
  std::string McpServerName() const override { return names_.Server; }
  std::string McpVisibleToolName() const override { return names_.Visible; }
  std::string McpPackageName() const override { return names_.Package; }

 private:
  Names names_;
};

inline std::shared_ptr<const Tool> Fake(std::string name,
                                        std::string schema = R"({"type":"object"})") {
  return std::make_shared<FakeTool>(std::move(name), std::move(schema));
}

}  // namespace quillmar::tool::testing
