// The "grep" tool: searches one file, or every file under a directory, for a
// regular expression. The host's file overlay, the native engine or ripgrep
// answers, chosen per call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "tool/builtin/confine.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::sessiontemp {
class Manager;
}

namespace quillmar::tool::builtin {

class GrepTool : public Tool, public SnipHintProvider, public WorkspaceBound {
 public:
  struct Fields {
    std::string WorkDir;
    std::shared_ptr<const PathResolver> Paths;
    std::string Rg;  // the ripgrep executable; empty: never used
    ReadRules Rules;
    sandbox::Spec Sandbox;
    std::shared_ptr<sessiontemp::Manager> SessionTemp;
    std::shared_ptr<FileOverlay> Overlay;
  };

  GrepTool() = default;
  explicit GrepTool(Fields fields) : f_(std::move(fields)) {}

  std::string Name() const override { return "grep"; }
  bool ReadOnly() const override { return true; }
  std::string Description() const override;
  std::string Schema() const override;
  tool::SnipHint SnipHint() const override { return {80, 8, 10000, 1000}; }
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;

  const Fields& GetFields() const { return f_; }

 private:
  Fields f_;
};

// A "grep" tool with only the ripgrep path (as ResolveSearch chose it), the
// sandbox description and the forbidden read roots set.
std::shared_ptr<GrepTool> ConfineSearch(std::string rg, sandbox::Spec sandbox,
                                        std::vector<std::string> forbid_roots);

// A "bash" or "grep" tool with its session temporary-folder manager set; any
// other tool unchanged.
ToolPtr BindSessionTemp(const ToolPtr& tool, std::shared_ptr<sessiontemp::Manager> manager);

// The time limit of a search or walk: timeout_seconds when positive, at most
// 300 s; 30 s otherwise.
base::Duration SearchTimeLimit(int64_t timeout_seconds);

}  // namespace quillmar::tool::builtin
