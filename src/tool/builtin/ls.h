// The "ls" tool: lists a directory's entries (directories with a trailing
// "/", everything else with its size), or with "recursive" every entry below
// it depth-first by relative path, past a fixed list of tool and cache
// directories and forbidden directories.
#pragma once

#include <memory>
#include <string>

#include "tool/builtin/confine.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

// Lines a recursive listing writes at most; the note after them says so.
inline constexpr size_t kListMaxEntries = 5000;

class ListDirTool : public Tool, public SnipHintProvider, public WorkspaceBound {
 public:
  struct Fields {
    std::string WorkDir;
    std::shared_ptr<const PathResolver> Paths;
    ReadRules Rules;
  };

  ListDirTool() = default;
  explicit ListDirTool(Fields fields) : f_(std::move(fields)) {}

  std::string Name() const override { return "ls"; }
  bool ReadOnly() const override { return true; }
  std::string Description() const override;
  std::string Schema() const override;
  tool::SnipHint SnipHint() const override { return {80, 8, 10000, 1000}; }
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;

 private:
  Fields f_;
};

}  // namespace quillmar::tool::builtin
