// "read_file": the read-only tool through which the model reads a text file
// one page of numbered lines at a time, in any text encoding the program
// detects, always shown as UTF-8. The numbered form is the anchor of the
// editing loop: the edit tools accept lines pasted with their numbers, and
// the agent records which numbered lines with which content the model saw
// (ObserveModelText).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tool/builtin/confine.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtin/workspace.h"
#include "tool/capabilities.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin {

class ReadFileTool : public Tool,
                     public WorkspaceBound,
                     public ModelTextObserver,
                     public SnipHintProvider {
 public:
  struct Fields {
    std::string WorkDir;                        // relative paths resolve against it; may be empty
    std::shared_ptr<const PathResolver> Paths;  // read roots; may be null
    ReadRules Rules;
    std::shared_ptr<FileOverlay> Overlay;  // an editor client's files; may be null
  };

  ReadFileTool() = default;
  explicit ReadFileTool(Fields fields) : f_(std::move(fields)) {}

  std::string Name() const override { return "read_file"; }
  bool ReadOnly() const override { return true; }
  std::string Description() const override;
  std::string Schema() const override;
  // One page of the file; see read_file.cc for the messages.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;

  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;
  // The numbered lines of output, when they run without a gap: the first
  // number and the SHA-256 of each line's text.
  std::optional<ModelTextObservation> ObserveModelText(std::string_view args,
                                                       std::string_view output) const override;
  tool::SnipHint SnipHint() const override { return {120, 12, 12000, 2000}; }

  const Fields& GetFields() const { return f_; }

 private:
  Fields f_;
};

}  // namespace quillmar::tool::builtin
