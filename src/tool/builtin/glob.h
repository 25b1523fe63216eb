// The "glob" tool: finds files by name pattern. A pattern without "**" is
// expanded one directory level per element; one with "**" walks the tree
// below its fixed leading directories. A bare mask that finds nothing at its
// own level is retried over the whole workspace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tool/builtin/confine.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

inline constexpr size_t kGlobMaxResults = 1000;

class GlobTool : public Tool, public SnipHintProvider, public WorkspaceBound {
 public:
  struct Fields {
    std::string WorkDir;
    std::shared_ptr<const PathResolver> Paths;
    ReadRules Rules;
  };

  GlobTool() = default;
  explicit GlobTool(Fields fields) : f_(std::move(fields)) {}

  std::string Name() const override { return "glob"; }
  bool ReadOnly() const override { return true; }
  std::string Description() const override;
  std::string Schema() const override;
  tool::SnipHint SnipHint() const override { return {80, 8, 10000, 1000}; }
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;

 private:
  Fields f_;
};

// The paths one path pattern names, element by element ("*", "?" and
// "[...]" within an element; directories and files alike), directory by
// directory in byte order. A malformed pattern is an error.
[[nodiscard]] base::Result<std::vector<std::string>> ExpandPathPattern(std::string_view pattern);

}  // namespace quillmar::tool::builtin
