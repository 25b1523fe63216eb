// "edit_file": the built-in tool through which the model changes part of an
// existing file by naming the text to replace. The text must occur once
// (found exactly, or by the forgiving line-wise modes of old_string_edit.h);
// the file keeps its encoding, and the answer shows what was actually
// replaced. It never creates a file.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tool/builtin/workspace_writer.h"

namespace quillmar::tool::builtin {

class EditFileTool : public WorkspaceWriter<EditFileTool>, public Previewer {
 public:
  EditFileTool() = default;
  explicit EditFileTool(WorkspaceFrame frame) : WorkspaceWriter(std::move(frame)) {}

  std::string Name() const override { return "edit_file"; }
  // The "path" of the arguments, decoded once for every step of a call.
  static base::Result<std::string> DecodePath(std::string_view args);
  std::string Description() const override;
  std::string Schema() const override;
  // "edited <path>", " (fuzzy match)" when found fuzzily, then the receipt
  // of what was replaced.
  base::Result<std::string> Execute(const base::Context& ctx, std::string_view args) const override;
  // The change the call would make; writes nothing and asks nobody.
  base::Result<diff::Change> Preview(const base::Context& ctx,
                                     std::string_view args) const override;
};

}  // namespace quillmar::tool::builtin
