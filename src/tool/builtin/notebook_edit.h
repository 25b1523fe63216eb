// "notebook_edit": edits one cell of a Jupyter notebook (".ipynb"): replaces
// a cell's source, inserts a new cell or deletes one, and writes the
// notebook back as valid JSON. Only the "cells" list and, in the edited
// cell, "source", "cell_type", "outputs" and "execution_count" are touched;
// every other member of the notebook and of each cell is carried over as it
// was read (numbers in their exact form).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tool/builtin/workspace_writer.h"

namespace quillmar::tool::builtin {

class NotebookEditTool : public WorkspaceWriter<NotebookEditTool>, public Previewer {
 public:
  NotebookEditTool() = default;
  explicit NotebookEditTool(WorkspaceFrame frame) : WorkspaceWriter(std::move(frame)) {}

  std::string Name() const override { return "notebook_edit"; }
  // The "path" of the arguments, decoded once for every step of a call.
  static base::Result<std::string> DecodePath(std::string_view args);
  std::string Description() const override;
  std::string Schema() const override;
  // "<action> in <path> (cell N; M cells total)".
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  // The change the call would make; writes nothing.
  base::Result<diff::Change> Preview(const base::Context& ctx,
                                     std::string_view args) const override;
};

}  // namespace quillmar::tool::builtin
